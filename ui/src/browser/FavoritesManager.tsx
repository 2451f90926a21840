import {
  ArrowDownOutlined,
  ArrowUpOutlined,
  DeleteOutlined,
  EditOutlined,
  FolderAddOutlined,
  FolderOutlined,
} from '@ant-design/icons';
import { App, Button, Flex, Form, Input, List, Modal, Select } from 'antd';
import { useState } from 'react';
import { dialog, favorites, FAVORITES_BAR, type Favorite } from '../api';
import { ActionButton, IconButton } from '../frame/ActionButton';
import { FormItem } from '../frame/FormItem';
import { useAction, useQuery, validated } from '../frame/hooks';
import { EmptyState, Loaded, Section } from '../frame/Page';
import { ViewDialog } from '../frame/ViewDialog';
import { Covering } from '../frame/cover';
import { FavoriteIcon } from './FavoritesBar';
import { childrenOf, folderChoices, importSummary } from './favorites';
import { useFavorites } from './useFavorites';
import { PageWords } from './PageWords';

interface Row {
  favorite: Favorite;
  depth: number;
  index: number;
  siblings: number;
}

/** The tree as rows, depth first, each folder once. */
function rowsOf(all: Favorite[], root: string): Row[] {
  const rows: Row[] = [];
  const seen = new Set<string>();
  const stack: Row[] = [];
  const push = (parent: string, depth: number) => {
    const children = childrenOf(all, parent);
    const below = children.map((favorite, index) => ({ favorite, depth, index, siblings: children.length }));
    // Reversed, so that the first child comes off the stack first.
    stack.push(...below.reverse());
  };
  push(root, 0);
  while (stack.length) {
    const row = stack.pop()!;
    if (seen.has(row.favorite.id)) continue;
    seen.add(row.favorite.id);
    rows.push(row);
    if (row.favorite.kind === 'folder') push(row.favorite.id, row.depth + 1);
  }
  return rows;
}

type Editing = { kind: 'url' | 'folder'; favorite?: Favorite; parent: string };

/** The favorites: their tree with editing, moving and removal, their import from a browser or a file, and export. */
export function FavoritesManager({ onClose }: { onClose: () => void }) {
  const { all, replace } = useFavorites();
  const { run } = useAction();
  const [editing, setEditing] = useState<Editing>();
  const change = (work: () => Promise<Favorite[]>) => run(() => work().then(replace));
  return (
    <Covering>
      <ViewDialog
        title="收藏夹"
        width={760}
        onClose={onClose}
        extra={
          <>
            <Button icon={<FolderAddOutlined />} onClick={() => setEditing({ kind: 'folder', parent: FAVORITES_BAR })}>
              新建文件夹
            </Button>
            <Button onClick={() => setEditing({ kind: 'url', parent: FAVORITES_BAR })}>添加网址</Button>
          </>
        }
      >
        {[FAVORITES_BAR, 'root:other'].map((root) => (
          <Section key={root} title={root === FAVORITES_BAR ? '收藏夹栏' : '其他收藏'}>
            {childrenOf(all, root).length ? (
              <List
                size="small"
                dataSource={rowsOf(all, root)}
                renderItem={({ favorite, depth, index, siblings }) => (
                  <List.Item
                    aria-label={favorite.title}
                    actions={[
                      <IconButton
                        key="up"
                        label="上移"
                        icon={<ArrowUpOutlined />}
                        disabled={index === 0}
                        onClick={() => change(() => favorites.move(favorite.id, favorite.parent_id, index - 1))}
                      />,
                      <IconButton
                        key="down"
                        label="下移"
                        icon={<ArrowDownOutlined />}
                        disabled={index === siblings - 1}
                        onClick={() => change(() => favorites.move(favorite.id, favorite.parent_id, index + 1))}
                      />,
                      <IconButton
                        key="edit"
                        label="编辑"
                        icon={<EditOutlined />}
                        onClick={() => setEditing({ kind: favorite.kind, favorite, parent: favorite.parent_id })}
                      />,
                      <IconButton
                        key="remove"
                        label="删除"
                        danger
                        icon={<DeleteOutlined />}
                        onClick={() => change(() => favorites.remove(favorite.id))}
                      />,
                    ]}
                  >
                    <span style={{ paddingLeft: depth * 20 }} className="history-row-title">
                      {favorite.kind === 'folder' ? <FolderOutlined /> : <FavoriteIcon url={favorite.url} />}{' '}
                      <PageWords text={favorite.title || '（未命名）'} />
                      {favorite.kind === 'url' && <span className="note"> {favorite.url}</span>}
                    </span>
                  </List.Item>
                )}
              />
            ) : (
              <EmptyState text="这里还没有收藏" />
            )}
          </Section>
        ))}
        <ImportExport />
      </ViewDialog>
      {editing && <FavoriteForm editing={editing} onClose={() => setEditing(undefined)} />}
    </Covering>
  );
}

function FavoriteForm({ editing, onClose }: { editing: Editing; onClose: () => void }) {
  const { all, replace } = useFavorites();
  const [form] = Form.useForm<{ title: string; url: string; parent: string }>();
  const { run, busy } = useAction();
  const existing = editing.favorite;
  const save = () =>
    run(async () => {
      const values = await validated(form);
      if (existing) {
        let next = await favorites.update(existing.id, values.title ?? '', values.url ?? '');
        if (values.parent !== existing.parent_id) {
          next = await favorites.move(existing.id, values.parent, Number.MAX_SAFE_INTEGER);
        }
        replace(next);
      } else if (editing.kind === 'folder') {
        replace((await favorites.addFolder(values.parent, values.title ?? '')).all);
      } else {
        replace((await favorites.addUrl(values.parent, values.title ?? '', values.url ?? '')).all);
      }
      onClose();
    });
  const places = folderChoices(all, existing?.kind === 'folder' ? existing.id : undefined);
  return (
    <Modal
      open
      centered
      title={existing ? '编辑收藏' : editing.kind === 'folder' ? '新建文件夹' : '添加网址'}
      okText="保存"
      confirmLoading={busy}
      onOk={save}
      onCancel={onClose}
    >
      <Form
        form={form}
        layout="vertical"
        initialValues={{ title: existing?.title ?? '', url: existing?.url ?? '', parent: editing.parent }}
      >
        <FormItem name="title" label={editing.kind === 'folder' ? '文件夹名称' : '名称'}>
          <Input aria-label="收藏名称" />
        </FormItem>
        {editing.kind === 'url' && (
          <FormItem name="url" label="网址" rules={[{ required: true, message: '请填写网址' }]}>
            <Input aria-label="收藏网址" placeholder="https://" />
          </FormItem>
        )}
        <FormItem name="parent" label="位置">
          <Select aria-label="收藏位置" options={places.map((place) => ({ value: place.id, label: place.label }))} />
        </FormItem>
      </Form>
    </Modal>
  );
}

function ImportExport() {
  const { replace } = useFavorites();
  const { message } = App.useApp();
  const sources = useQuery(favorites.sources);
  const imported = (result: { report: Parameters<typeof importSummary>[0]; all: Favorite[] }) => {
    replace(result.all);
    void message.success(importSummary(result.report));
  };
  return (
    <Section title="导入和导出">
      <Loaded query={sources}>
        {(found) =>
          found.length ? (
            <List
              size="small"
              dataSource={found}
              renderItem={(source) => (
                <List.Item
                  actions={[
                    <ActionButton
                      key="import"
                      action={() => favorites.importSource(source.browser, source.profile).then(imported)}
                    >
                      导入
                    </ActionButton>,
                  ]}
                >
                  {BROWSER_NAMES[source.browser] ?? source.browser} · {source.name}（{source.url_count} 个网址）
                </List.Item>
              )}
            />
          ) : (
            <div className="note">没有找到装在这台电脑上、有收藏的 Chrome、Chromium 或 Edge。</div>
          )
        }
      </Loaded>
      <Flex gap={8} wrap>
        <ActionButton
          action={async () => {
            const path = await dialog.openFile({
              title: '导入书签文件',
              filters: [{ name: 'HTML', extensions: ['html', 'htm'] }],
            });
            if (path) imported(await favorites.importHtml(path));
          }}
        >
          从 HTML 文件导入
        </ActionButton>
        <ActionButton
          action={async () => {
            const path = await dialog.save({ title: '导出书签', defaultPath: 'bookmarks.html' });
            if (!path) return;
            const count = await favorites.exportHtml(path, '收藏夹栏');
            void message.success(`已导出 ${count} 个网址`);
          }}
        >
          导出为 HTML 文件
        </ActionButton>
        <ActionButton
          action={() => favorites.fillIcons().then((count) => void message.success(`补上了 ${count} 个网站图标`))}
        >
          从浏览器补全图标
        </ActionButton>
      </Flex>
    </Section>
  );
}

const BROWSER_NAMES: Record<string, string> = { edge: 'Edge', chrome: 'Chrome', chromium: 'Chromium' };
