import { DeleteOutlined, FolderOpenOutlined } from '@ant-design/icons';
import { Flex, Tabs, Tag, Typography } from 'antd';
import { workspaces, type Workspace } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useAction, useQuery } from '../frame/hooks';
import { CredentialSelect } from '../frame/inputs';
import { Section } from '../frame/Page';
import { Changes } from './Changes';
import { FORGE_KINDS } from './forgeKinds';
import { History } from './History';
import { Remotes } from './Remotes';

interface WorkspaceDetailProps {
  workspace: Workspace;
  onChanged: () => Promise<void>;
}

export function WorkspaceDetail({ workspace, onChanged }: WorkspaceDetailProps) {
  const status = useQuery(() => workspaces.status(workspace.id));
  return (
    <Flex vertical gap={16} className="workspace-detail">
      <Section
        title={
          <Flex gap={8} align="center">
            {workspace.name}
            {status.data && <Tag>{status.data.branch || '没有分支'}</Tag>}
            {status.data && (status.data.clean ? <Tag color="green">没有改动</Tag> : <Tag color="orange">有改动</Tag>)}
          </Flex>
        }
        extra={
          <Flex>
            <ActionButton
              type="text"
              label="在文件管理器中打开"
              icon={<FolderOpenOutlined />}
              action={() => workspaces.openInFileManager(workspace.id)}
            />
            <ActionButton
              type="text"
              label="取消登记"
              icon={<DeleteOutlined />}
              confirm={{
                title: `取消登记 ${workspace.name}？`,
                content: '只是不再在这里管理它，工作副本和里面的文件都不会动。',
                okText: '取消登记',
              }}
              action={() => workspaces.unregister(workspace.id).then(onChanged)}
            />
          </Flex>
        }
      >
        <Flex vertical gap={8}>
          <Typography.Text type="secondary" className="mono">
            {workspace.path}
          </Typography.Text>
          {workspace.remarks && <div className="note">{workspace.remarks}</div>}
          {status.error && <Typography.Text type="danger">{status.error}</Typography.Text>}
          <DefaultCredential workspace={workspace} onChanged={onChanged} />
        </Flex>
      </Section>
      <Tabs
        destroyOnHidden
        items={[
          { key: 'changes', label: '改动', children: <Changes workspace={workspace} onChanged={status.reload} /> },
          { key: 'history', label: '历史', children: <History workspace={workspace} /> },
          { key: 'remotes', label: '远程与推送', children: <Remotes workspace={workspace} /> },
        ]}
      />
    </Flex>
  );
}

function DefaultCredential({ workspace, onChanged }: WorkspaceDetailProps) {
  const { run, busy } = useAction();
  const change = (name?: string) =>
    run(() => workspaces.setDefaultCredential(workspace.id, name ?? null).then(onChanged), '已保存');
  return (
    <Flex gap={8} align="center">
      <span>默认推送凭据</span>
      <CredentialSelect
        kinds={FORGE_KINDS}
        className="filter"
        aria-label="默认推送凭据"
        placeholder="不设置"
        disabled={busy}
        value={workspace.default_credential_name ?? undefined}
        onChange={change}
      />
    </Flex>
  );
}
