import { FolderOpenOutlined } from '@ant-design/icons';
import { Button, Flex, Tag } from 'antd';
import { useState } from 'react';
import { dialog, workspaces, type NewWorkspace, type ScannedRepository } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { EmptyState, Row } from '../frame/Page';
import { ViewDialog } from '../frame/ViewDialog';

interface ScanDialogProps {
  onRegister: (found: Partial<NewWorkspace>) => void;
  onOpen: (workspaceId: string) => void;
  onClose: () => void;
}

/** Looks for working copies below a folder, to register them one by one. */
export function ScanDialog({ onRegister, onOpen, onClose }: ScanDialogProps) {
  const [found, setFound] = useState<{ root: string; repositories: ScannedRepository[] }>();

  async function scan() {
    const root = await dialog.openFolder({ title: '选择要扫描的文件夹' });
    if (root) setFound({ root, repositories: await workspaces.scan([root]) });
  }

  return (
    <ViewDialog title="扫描文件夹" width={620} onClose={onClose}>
      <Flex gap={8} align="center">
        <span className="note fill">
          {found ? `在 ${found.root} 下找到 ${found.repositories.length} 个仓库` : '在一个文件夹里找出所有 git 仓库。'}
        </span>
        <ActionButton type="primary" icon={<FolderOpenOutlined />} action={scan}>
          {found ? '换个文件夹' : '选择文件夹…'}
        </ActionButton>
      </Flex>
      {found?.repositories.length === 0 && <EmptyState text="这里没有 git 仓库" />}
      <div className="scan-results">
        {found?.repositories.map(({ path, name, workspace_id }) => (
          <Row key={path} title={name} note={path}>
            {workspace_id ? (
              <>
                <Tag>已登记</Tag>
                <Button size="small" onClick={() => onOpen(workspace_id)}>
                  查看
                </Button>
              </>
            ) : (
              <Button size="small" onClick={() => onRegister({ name, path })}>
                登记
              </Button>
            )}
          </Row>
        ))}
      </div>
    </ViewDialog>
  );
}
