import { FolderAddOutlined, MoreOutlined } from '@ant-design/icons';
import { Button, Dropdown, Flex, Input, Tooltip } from 'antd';
import { useState, type ReactNode } from 'react';
import { folders, type Credential, type Folder, type FolderPlace } from '../api';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { useAction, useConfirm } from '../frame/hooks';
import { FolderSelect } from './FolderSelect';
import { branchIds, orderAfterStep, toTree, type FolderNode } from './folderTree';

/** A folder's id; null for the credentials in no folder; undefined for all of them. */
export type Shelf = string | null | undefined;

/** A folder shows what its subfolders hold too. */
export function onShelf(rows: Credential[], all: Folder[], shelf: Shelf) {
  if (shelf === undefined) return rows;
  const ids = new Set(shelf === null ? [null] : branchIds(all, shelf));
  return rows.filter((row) => ids.has(row.folder_id));
}

type Draft = Partial<Folder>;

interface FolderPanelProps {
  all: Folder[];
  rows: Credential[];
  shelf: Shelf;
  onSelect: (shelf: Shelf) => void;
  onChanged: () => void;
}

export function FolderPanel({ all, rows, shelf, onSelect, onChanged }: FolderPanelProps) {
  const [draft, setDraft] = useState<Draft>();

  const entry = (id: Shelf, name: string, menu?: ReactNode) => (
    <div className="folder" aria-current={id === shelf}>
      <Tooltip title={name}>
        <button onClick={() => onSelect(id)}>
          <span className="ellipsis">{name}</span>
          <span className="note">{onShelf(rows, all, id).length}</span>
        </button>
      </Tooltip>
      {menu}
    </div>
  );
  const level = (nodes: FolderNode[]): ReactNode =>
    nodes.map((node) => (
      <div key={node.id}>
        {entry(node.id, node.name, <FolderMenu all={all} folder={node} onDraft={setDraft} onChanged={onChanged} />)}
        <div className="subfolders">{level(node.children)}</div>
      </div>
    ));

  return (
    <Flex vertical component="nav" aria-label="文件夹" className="folders">
      {entry(undefined, '全部')}
      {all.length > 0 && entry(null, '未归类')}
      {level(toTree(all))}
      <Button type="text" icon={<FolderAddOutlined />} onClick={() => setDraft({})}>
        新建文件夹
      </Button>
      {draft && <FolderDialog draft={draft} onSaved={onChanged} onClose={() => setDraft(undefined)} />}
    </Flex>
  );
}

interface FolderMenuProps {
  all: Folder[];
  folder: Folder;
  onDraft: (draft: Draft) => void;
  onChanged: () => void;
}

function FolderMenu({ all, folder, onDraft, onChanged }: FolderMenuProps) {
  const { run } = useAction();
  const ask = useConfirm();

  function stepItem(label: string, step: -1 | 1) {
    const order = orderAfterStep(all, folder, step);
    const onClick = () => order && run(() => folders.reorder(folder.parent_id, order).then(onChanged));
    return { key: label, label, disabled: !order, onClick };
  }

  async function remove() {
    await ask({
      title: `删除文件夹「${folder.name}」？`,
      content: '子文件夹会一起删除。里面的凭据都会保留，变成未归类。',
      okText: '删除',
    });
    await folders.remove(folder.id);
    onChanged();
  }

  const items = [
    { key: 'add', label: '新建子文件夹', onClick: () => onDraft({ parent_id: folder.id }) },
    { key: 'edit', label: '重命名或移动', onClick: () => onDraft(folder) },
    stepItem('上移', -1),
    stepItem('下移', 1),
    { key: 'remove', label: '删除', danger: true, onClick: () => run(remove) },
  ];
  return (
    <Dropdown trigger={['click']} menu={{ items }}>
      <Button type="text" size="small" aria-label={`管理文件夹 ${folder.name}`} icon={<MoreOutlined />} />
    </Dropdown>
  );
}

function FolderDialog({ draft, onSaved, onClose }: { draft: Draft; onSaved: () => void; onClose: () => void }) {
  const { id, name, parent_id = null } = draft;
  return (
    <FormDialog<FolderPlace>
      title={id ? '编辑文件夹' : '新建文件夹'}
      width={420}
      initial={{ name, parent_id }}
      submit={(place) => (id ? folders.update(id, place) : folders.create(place)).then(onSaved)}
      onClose={onClose}
    >
      <FormItem name="name" label="名称" rules={[{ required: true, whitespace: true }]}>
        <Input autoFocus />
      </FormItem>
      <FormItem name="parent_id" label="上级文件夹">
        <FolderSelect placeholder="最上层" without={id} />
      </FormItem>
    </FormDialog>
  );
}
