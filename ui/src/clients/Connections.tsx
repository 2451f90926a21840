import { Alert, App, Button, Descriptions, Form, Input, Tag } from 'antd';
import { useState } from 'react';
import { clients, type ClientId, type ClientState, type EntryPlace, type IntegrationPreview } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { useQuery } from '../frame/hooks';
import { Loaded, Row, Section } from '../frame/Page';

export const CLIENT_NAMES: Record<ClientId, string> = {
  claude_code: 'Claude Code',
  codex: 'Codex',
  cursor: 'Cursor',
  cline: 'Cline',
  zed: 'Zed',
};

/** One configuration file of one client. */
interface Connection extends ClientState {
  client: ClientId;
  name: string;
  configPath: string;
}

async function loadConnections() {
  const [preview, status, claude, codex] = await Promise.all([
    clients.preview(),
    clients.status(),
    clients.claudeTargets(),
    clients.codexTargets(),
  ]);
  const instances = (client: ClientId, targets: typeof claude): Connection[] =>
    targets.map((target) => ({
      ...target,
      client,
      name: CLIENT_NAMES[client] + (target.isGlobal ? '' : ` · ${target.label}`),
    }));
  const singles = (['cursor', 'cline', 'zed'] as const).map((client): Connection => ({
    ...status[client],
    client,
    name: CLIENT_NAMES[client],
    configPath: preview[`${client}Path`],
  }));
  return { preview, connections: [...instances('claude_code', claude), ...instances('codex', codex), ...singles] };
}

function StateTag({ integrated, legacyHttp, stale }: ClientState) {
  if (!integrated) return null;
  if (stale === 'missing_sidecar') return <Tag color="error">找不到 tavik-mcp，请重新接入</Tag>;
  if (stale === 'invalid_token') return <Tag color="error">令牌已失效，请重新接入</Tag>;
  return legacyHttp ? <Tag color="warning">旧式配置，建议重新接入</Tag> : <Tag color="success">已接入</Tag>;
}

function RemoveButton({
  connection,
  place,
  onRemoved,
}: {
  connection: Connection;
  place: EntryPlace;
  onRemoved: () => void;
}) {
  const { message } = App.useApp();
  async function remove() {
    const result = await clients.remove(connection.client, place);
    if (typeof result === 'object' && result.guidanceError) void message.warning(result.guidanceError, 8);
    onRemoved();
  }
  return (
    <ActionButton
      confirm={{
        title: `从 ${connection.name} 移除 Tavik？`,
        content: '配置文件里的其他内容保持不变。',
        okText: '移除',
      }}
      action={remove}
      success="已移除"
    >
      {place.projectPath ? '从这个项目移除' : '移除'}
    </ActionButton>
  );
}

export function Connections() {
  const query = useQuery(loadConnections);
  const [chosen, setChosen] = useState<Connection>();
  return (
    <Loaded query={query}>
      {({ preview, connections }) => (
        <Section title="客户端">
          {!preview.sidecarReady && (
            <Alert type="error" showIcon title="找不到 tavik-mcp。它应当和 tavik 在同一个文件夹里，请重新安装。" />
          )}
          {connections.map((connection) => (
            <Row
              key={connection.configPath}
              title={
                <>
                  {connection.name}
                  <StateTag {...connection} />
                </>
              }
              note={connection.configPath}
            >
              {connection.integrated && (
                <RemoveButton
                  connection={connection}
                  place={{ configPath: connection.configPath }}
                  onRemoved={query.reload}
                />
              )}
              <Button
                type={connection.integrated ? 'default' : 'primary'}
                disabled={!preview.sidecarReady}
                onClick={() => setChosen(connection)}
              >
                {connection.integrated ? '重新接入' : '接入'}
              </Button>
            </Row>
          ))}
          {chosen && (
            <ConnectDialog
              connection={chosen}
              preview={preview}
              onChanged={query.reload}
              onClose={() => setChosen(undefined)}
            />
          )}
        </Section>
      )}
    </Loaded>
  );
}

interface ConnectDialogProps {
  connection: Connection;
  preview: IntegrationPreview;
  onChanged: () => void;
  onClose: () => void;
}

function ConnectDialog({ connection, preview, onChanged, onClose }: ConnectDialogProps) {
  const { message } = App.useApp();
  const [form] = Form.useForm<EntryPlace>();
  const place = {
    configPath: connection.configPath,
    projectPath: Form.useWatch('projectPath', form)?.trim() || undefined,
  };

  async function connect() {
    await clients.integrate(connection.client, place);
    void message.success(`已接入，重启 ${CLIENT_NAMES[connection.client]} 后生效`);
    onChanged();
  }

  const changes = [
    { label: '写入文件', children: connection.configPath },
    { label: '条目名称', children: preview.entryName },
    { label: '启动命令', children: preview.sidecarPath },
    { label: '访问令牌', children: '为这个客户端单独签发，可随时吊销' },
  ];
  return (
    <FormDialog
      title={`接入 ${connection.name}`}
      okText="写入配置"
      form={form}
      extra={place.projectPath && <RemoveButton connection={connection} place={place} onRemoved={onClose} />}
      submit={connect}
      onClose={onClose}
    >
      <FormItem extra="文件里的其他内容、注释和顺序保持不变，原文件会留一份备份。">
        <Descriptions size="small" column={1} items={changes} />
      </FormItem>
      {connection.client === 'claude_code' && (
        <FormItem name="projectPath" label="只用于某个项目">
          <Input placeholder="项目文件夹的完整路径；留空即所有项目" />
        </FormItem>
      )}
    </FormDialog>
  );
}
