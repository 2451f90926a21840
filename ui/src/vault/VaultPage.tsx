import { PlusOutlined, TagsOutlined } from '@ant-design/icons';
import { Alert, Button, Checkbox, Flex, Select, Steps, Typography } from 'antd';
import { useEffect, useMemo, useState, type ComponentProps } from 'react';
import { credentials, folders, tokens, type Credential, type CredentialKind, type Token } from '../api';
import { matchesSearch, toOptions } from '../frame/format';
import { useOnReturn, useQuery } from '../frame/hooks';
import { SearchBox } from '../frame/inputs';
import { Loaded, Page, Section } from '../frame/Page';
import { navigate, useRoute } from '../frame/route';
import { CredentialDialog, loadForEditing, type Editing } from './CredentialDialog';
import { CredentialDrawer } from './CredentialDrawer';
import { CredentialTable } from './CredentialTable';
import { expiresSoon } from './Expiry';
import { ExpiryNotice } from './ExpiryNotice';
import { FolderPanel, onShelf, type Shelf } from './FolderPanel';
import { KIND_OPTIONS } from './kinds';
import { TagsDrawer, tagsOf } from './TagsDrawer';

/**
 * What the page shows, the notices above the list included, in one: a notice that came after the list moved the list
 * and its search box down under a pointer that was already on its way to them.
 */
async function loadVault() {
  const [rows, allFolders, issued, expiring] = await Promise.all([
    credentials.list(),
    folders.list(),
    tokens.list(),
    credentials.expiring(),
  ]);
  return { rows, allFolders, issued, expiring };
}

export default function VaultPage() {
  const list = useQuery(loadVault);
  useOnReturn(list.reload);
  const [dialog, setDialog] = useState<{ editing?: Editing; newKind?: CredentialKind }>();
  const [openId, setOpenId] = useState<string>();
  const [managingTags, setManagingTags] = useState(false);
  const [chosenShelf, setShelf] = useState<Shelf>();
  // The chosen folder may have been deleted since.
  const shelf = chosenShelf && list.data?.allFolders.find(({ id }) => id === chosenShelf)?.id;
  const opened = list.data?.rows.find(({ id }) => id === openId);
  const add = () => setDialog({});
  // Another page sends "/vault/new-KIND" to have a credential of its kind added.
  const { tab } = useRoute();
  useEffect(() => {
    const kind = tab?.match(/^new-(.+)$/)?.[1];
    if (!kind) return;
    setDialog({ newKind: kind as CredentialKind });
    navigate('/vault');
  }, [tab]);

  return (
    <Page
      title="金库"
      subtitle="凭据加密保存在本机。AI 可以使用它们，但拿不到明文。"
      actions={
        <>
          <Button icon={<TagsOutlined />} onClick={() => setManagingTags(true)}>
            管理标签
          </Button>
          <Button type="primary" icon={<PlusOutlined />} onClick={add}>
            添加凭据
          </Button>
        </>
      }
    >
      <Loaded query={list}>
        {({ rows, allFolders, issued, expiring }) =>
          rows.length === 0 ? (
            <Welcome onAdd={add} />
          ) : (
            <>
              <ConnectHint issued={issued} />
              <ExpiryNotice expiring={expiring} />
              <div className="with-folders">
                <FolderPanel all={allFolders} rows={rows} shelf={shelf} onSelect={setShelf} onChanged={list.reload} />
                <FilteredTable
                  rows={onShelf(rows, allFolders, shelf)}
                  onOpen={({ id }) => setOpenId(id)}
                  onEdit={async (credential) => setDialog({ editing: await loadForEditing(credential) })}
                  onChanged={list.reload}
                />
              </div>
            </>
          )
        }
      </Loaded>
      {dialog && (
        <CredentialDialog {...dialog} folderId={shelf} onSaved={list.reload} onClose={() => setDialog(undefined)} />
      )}
      {opened && <CredentialDrawer credential={opened} onChanged={list.reload} onClose={() => setOpenId(undefined)} />}
      {managingTags && (
        <TagsDrawer rows={list.data?.rows ?? []} onChanged={list.reload} onClose={() => setManagingTags(false)} />
      )}
    </Page>
  );
}

function Welcome({ onAdd }: { onAdd: () => void }) {
  return (
    <Section>
      <Flex vertical align="center" gap={32} className="welcome">
        <h2>金库还是空的</h2>
        <Steps
          titlePlacement="vertical"
          className="fill"
          items={[
            { title: '添加凭据', content: '令牌、密钥或密码' },
            { title: '接入 AI 客户端', content: '一键写入 MCP 配置' },
            { title: '让 AI 去做事', content: '危险操作先问过你' },
          ]}
        />
        <Button type="primary" size="large" onClick={onAdd}>
          添加第一条凭据
        </Button>
        <Button type="link" onClick={() => navigate('/backup')}>
          从备份恢复，或从别处导入
        </Button>
      </Flex>
    </Section>
  );
}

/** Connecting a client issues it a token, so no live token means that none is connected. */
function ConnectHint({ issued }: { issued: Token[] }) {
  if (issued.some((token) => !token.revoked)) return null;
  return (
    <Alert
      type="info"
      showIcon
      title="下一步：接入一个 AI 客户端，它就能使用这些凭据。"
      action={
        <Button size="small" onClick={() => navigate('/clients')}>
          去接入
        </Button>
      }
    />
  );
}

interface Filter {
  search: string;
  kind?: string;
  tag?: string;
  expiring?: boolean;
}

function passes(row: Credential, { search, kind, tag, expiring }: Filter) {
  if (kind && row.kind !== kind) return false;
  if (tag && !row.tags?.includes(tag)) return false;
  if (expiring && !expiresSoon(row.expires_at)) return false;
  return matchesSearch(search, [row.name, row.account, row.remark, ...(row.tags ?? [])]);
}

function FilteredTable({ rows, ...table }: ComponentProps<typeof CredentialTable>) {
  const [filter, setFilter] = useState<Filter>({ search: '' });
  // A search's change comes in a transition, which a later change of another part must not undo.
  const change = (part: Partial<Filter>) => setFilter((now) => ({ ...now, ...part }));
  const shown = useMemo(() => rows.filter((row) => passes(row, filter)), [rows, filter]);
  const tags = useMemo(() => toOptions(tagsOf(rows)), [rows]);

  return (
    <Flex vertical gap={16}>
      <Flex gap={8} align="center" wrap>
        <SearchBox placeholder="搜索名称、账号、备注、标签" onChange={(search) => change({ search })} />
        <Select
          allowClear
          className="filter"
          aria-label="类型"
          placeholder="全部类型"
          options={KIND_OPTIONS}
          onChange={(kind?: string) => change({ kind })}
        />
        <Select
          allowClear
          showSearch
          className="filter"
          aria-label="标签"
          placeholder="全部标签"
          options={tags}
          onChange={(tag?: string) => change({ tag })}
        />
        <Checkbox onChange={(event) => change({ expiring: event.target.checked })}>快到期</Checkbox>
        <Typography.Text type="secondary" className="push-right">
          {shown.length} 条
        </Typography.Text>
      </Flex>
      <CredentialTable rows={shown} {...table} />
    </Flex>
  );
}
