import { Alert, Checkbox, Flex, Input, Table, Tooltip, type TableColumnsType } from 'antd';
import { useState } from 'react';
import { workspaces, type PushOutcome, type PushTarget, type Remote, type Workspace } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useQuery } from '../frame/hooks';
import { CredentialSelect } from '../frame/inputs';
import { EmptyState, Loaded } from '../frame/Page';
import { FORGE_KINDS } from './forgeKinds';

export function Remotes({ workspace }: { workspace: Workspace }) {
  const remotes = useQuery(() => workspaces.remotes(workspace.id));
  return (
    <Loaded query={remotes}>
      {(rows) =>
        rows.length === 0 ? (
          <EmptyState text="这个工作副本没有远程仓库" />
        ) : (
          <PushForm workspace={workspace} remotes={rows} />
        )
      }
    </Loaded>
  );
}

/** Without a credential of its own, an HTTPS push takes the workspace's default one. */
const fallbackOf = ({ default_credential_name }: Workspace, url: string) =>
  default_credential_name && url.startsWith('https://') ? `默认：${default_credential_name}` : '不用凭据';

function PushForm({ workspace, remotes }: { workspace: Workspace; remotes: Remote[] }) {
  const [targets, setTargets] = useState<Map<string, PushTarget>>(new Map());
  const [branch, setBranch] = useState('');
  const [outcome, setOutcome] = useState<PushOutcome>();
  const change = (remote: string, target?: Partial<PushTarget>) =>
    setTargets((before) => {
      const after = new Map(before);
      if (target) after.set(remote, { ...(before.get(remote) ?? { remote }), ...target });
      else after.delete(remote);
      return after;
    });

  const columns: TableColumnsType<Remote> = [
    {
      width: 40,
      render: (_, { name }) => (
        <Checkbox
          aria-label={`推送到 ${name}`}
          checked={targets.has(name)}
          onChange={(event) => change(name, event.target.checked ? {} : undefined)}
        />
      ),
    },
    {
      title: '远程',
      render: (_, { name, url }) => (
        <>
          <div>{name}</div>
          <Tooltip title={url}>
            <div className="note ellipsis">{url}</div>
          </Tooltip>
        </>
      ),
    },
    {
      title: '凭据',
      width: 190,
      render: (_, { name, url }) => (
        <CredentialSelect
          kinds={FORGE_KINDS}
          size="small"
          className="fill"
          aria-label={`${name} 的凭据`}
          placeholder={fallbackOf(workspace, url)}
          disabled={!targets.has(name)}
          value={targets.get(name)?.credential_name ?? undefined}
          onChange={(credential_name?: string) => change(name, { credential_name: credential_name ?? null })}
        />
      ),
    },
    {
      title: '强制',
      width: 60,
      render: (_, { name }) => (
        <Checkbox
          aria-label={`强制推送到 ${name}`}
          disabled={!targets.has(name)}
          checked={targets.get(name)?.force ?? false}
          onChange={(event) => change(name, { force: event.target.checked })}
        />
      ),
    },
  ];

  const chosen = [...targets.values()];
  const forced = chosen.filter(({ force }) => force).map(({ remote }) => remote);
  return (
    <Flex vertical gap={12}>
      <Table rowKey="name" size="small" tableLayout="fixed" pagination={false} columns={columns} dataSource={remotes} />
      <Flex gap={8} align="center">
        <Input
          aria-label="分支"
          className="filter"
          placeholder="当前分支"
          value={branch}
          onChange={(event) => setBranch(event.target.value)}
        />
        <ActionButton
          type="primary"
          disabled={chosen.length === 0}
          confirm={
            forced.length > 0
              ? {
                  title: `强制推送到 ${forced.join('、')}？`,
                  content: '远程分支上别人的提交可能被覆盖。',
                  okText: '强制推送',
                }
              : undefined
          }
          action={async () => setOutcome(await workspaces.push(workspace.id, chosen, branch.trim() || null))}
        >
          推送到所选的 {chosen.length} 个远程
        </ActionButton>
      </Flex>
      {outcome?.results.map(({ remote, credential_name, ok, message }) => (
        <Alert
          key={remote}
          type={ok ? 'success' : 'error'}
          showIcon
          title={`${remote}${credential_name ? `（${credential_name}）` : ''}：${ok ? '推送成功' : '推送失败'}`}
          description={message}
        />
      ))}
    </Flex>
  );
}
