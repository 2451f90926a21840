import { DeleteOutlined, EditOutlined, PlusOutlined } from '@ant-design/icons';
import { Button, Flex, List } from 'antd';
import { useState } from 'react';
import { browserEnvs, type BrowserEnv } from '../api';
import { ActionButton, IconButton } from '../frame/ActionButton';
import type { Query } from '../frame/hooks';
import { EmptyState, Loaded } from '../frame/Page';
import { ViewDialog } from '../frame/ViewDialog';
import { Covering } from '../frame/cover';
import { EnvDialog } from './EnvDialog';

const NET_MODES = { rules: '按规则', direct: '直连', custom: '固定出口' } as const;

/** The saved environments, with their settings and their removal. */
export function EnvManager({ envs, onClose }: { envs: Query<BrowserEnv[]>; onClose: () => void }) {
  const [editing, setEditing] = useState<BrowserEnv | 'new'>();
  return (
    <Covering>
      <ViewDialog
        title="浏览环境"
        width={620}
        onClose={onClose}
        extra={
          <Button icon={<PlusOutlined />} onClick={() => setEditing('new')}>
            新建环境
          </Button>
        }
      >
        <div className="note">
          每个环境有自己的 Cookie、登录状态、网络出口和指纹，互不相通。默认环境是内置的，不在这里编辑。
        </div>
        <Loaded query={envs}>
          {(rows) =>
            rows.length ? (
              <List
                size="small"
                dataSource={rows}
                renderItem={(env) => (
                  <List.Item
                    actions={[
                      <IconButton key="edit" label="设置" icon={<EditOutlined />} onClick={() => setEditing(env)} />,
                      <ActionButton
                        key="delete"
                        type="text"
                        danger
                        label="删除"
                        icon={<DeleteOutlined />}
                        confirm={{
                          title: `删除浏览环境「${env.name}」？`,
                          content: '它的标签页会关掉，Cookie、登录状态和网站数据都会删除，不能恢复。',
                          okText: '删除',
                        }}
                        action={() => browserEnvs.remove(env.id).then(envs.reload)}
                      />,
                    ]}
                  >
                    <Flex gap={10} align="center">
                      <span className="env-dot" style={{ background: env.color }} />
                      <div>
                        <div>{env.name}</div>
                        <div className="note">
                          {[env.group_name, NET_MODES[env.net_mode], env.note].filter(Boolean).join(' · ')}
                        </div>
                      </div>
                    </Flex>
                  </List.Item>
                )}
              />
            ) : (
              <EmptyState text="还没有保存的浏览环境" />
            )
          }
        </Loaded>
      </ViewDialog>
      {editing && (
        <EnvDialog
          env={editing === 'new' ? undefined : editing}
          onSaved={() => void envs.reload()}
          onClose={() => setEditing(undefined)}
        />
      )}
    </Covering>
  );
}
