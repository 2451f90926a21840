import {
  DeleteOutlined,
  DownloadOutlined,
  FileOutlined,
  FolderOutlined,
  LinkOutlined,
  MoreOutlined,
} from '@ant-design/icons';
import { App, Button, Dropdown, Flex, Table, Tooltip, type TableColumnsType } from 'antd';
import { useState } from 'react';
import { dialog, storage, type StorageListing, type StoragePlace } from '../api';
import { ActionButton, IconButton } from '../frame/ActionButton';
import { formatBytes } from '../frame/format';
import { useAction, useConfirm } from '../frame/hooks';
import { EmptyState } from '../frame/Page';
import { fileName, formatModified, nameIn } from './keys';
import { PresignDialog, PublicLinkDialog } from './LinkDialogs';
import { CopyDialog, RenameDialog } from './objectDialogs';

interface Entry {
  key: string;
  folder: boolean;
  size?: number;
  modified?: string;
}

interface ObjectTableProps {
  place: StoragePlace;
  /** The one that was listed. */
  bucket: string;
  prefix: string;
  listing: StorageListing;
  onOpen: (prefix: string) => void;
  onChanged: () => void;
}

type Opened = { does: 'rename' | 'copy' | 'presign' | 'public'; key: string };

/** The folders first, each level as the server ordered it. */
function entriesOf({ folders, files }: StorageListing): Entry[] {
  return [
    ...folders.map((key) => ({ key, folder: true })),
    ...files.map(({ key, size, last_modified }) => ({ key, folder: false, size, modified: last_modified })),
  ];
}

export function ObjectTable({ place, bucket, prefix, listing, onOpen, onChanged }: ObjectTableProps) {
  const [opened, setOpened] = useState<Opened>();
  const shared = { place, prefix, onChanged };
  const columns: TableColumnsType<Entry> = [
    {
      title: '名称',
      render: (_, { key, folder }) => (
        <Flex gap={8} align="center">
          {folder ? <FolderOutlined /> : <FileOutlined />}
          {folder ? (
            <Tooltip title={key}>
              <button className="link ellipsis" onClick={() => onOpen(key)}>
                {nameIn(prefix, key) || '（空名）'}
              </button>
            </Tooltip>
          ) : (
            <Tooltip title={key}>
              <span className="ellipsis">{nameIn(prefix, key)}</span>
            </Tooltip>
          )}
        </Flex>
      ),
    },
    { title: '大小', width: 100, render: (_, { size }) => (size === undefined ? '' : formatBytes(size)) },
    { title: '修改时间', width: 150, render: (_, { modified }) => modified && formatModified(modified) },
    {
      width: 116,
      render: (_, entry) =>
        entry.folder ? (
          <FolderActions folder={entry.key} {...shared} />
        ) : (
          <FileActions file={entry.key} onOpened={setOpened} {...shared} />
        ),
    },
  ];
  const listed = listing.files.map(({ key }) => key);
  return (
    <>
      <Table
        rowKey="key"
        size="small"
        tableLayout="fixed"
        columns={columns}
        dataSource={entriesOf(listing)}
        pagination={{ pageSize: 50, showSizeChanger: false, hideOnSinglePage: true }}
        locale={{ emptyText: <EmptyState text="这个文件夹是空的，上传文件或新建文件夹" /> }}
      />
      {opened?.does === 'rename' && (
        <RenameDialog {...shared} source={opened.key} listed={listed} onClose={() => setOpened(undefined)} />
      )}
      {opened?.does === 'copy' && (
        <CopyDialog
          {...shared}
          bucket={bucket}
          source={opened.key}
          listed={listed}
          onClose={() => setOpened(undefined)}
        />
      )}
      {opened?.does === 'presign' && (
        <PresignDialog place={place} objectKey={opened.key} onClose={() => setOpened(undefined)} />
      )}
      {opened?.does === 'public' && (
        <PublicLinkDialog place={place} objectKey={opened.key} onClose={() => setOpened(undefined)} />
      )}
    </>
  );
}

interface ActionsProps {
  place: StoragePlace;
  prefix: string;
  onChanged: () => void;
}

function FolderActions({ place, prefix, folder, onChanged }: ActionsProps & { folder: string }) {
  const { message } = App.useApp();
  const name = nameIn(prefix, folder);
  return (
    <ActionButton
      type="text"
      label="删除文件夹"
      icon={<DeleteOutlined />}
      confirm={{
        title: `删除文件夹 ${name} 和里面的一切？`,
        content: '这个前缀下的每个对象都会被删除，子文件夹里的也一样，无法恢复。',
        okText: '全部删除',
      }}
      action={async () => {
        const count = await storage.deleteFolder(place, folder).finally(onChanged);
        void message.success(`已删除 ${count} 个对象`);
      }}
    />
  );
}

function FileActions({
  place,
  prefix,
  file,
  onOpened,
  onChanged,
}: ActionsProps & { file: string; onOpened: (opened: Opened) => void }) {
  const { message } = App.useApp();
  const { run } = useAction();
  const ask = useConfirm();
  const name = nameIn(prefix, file);

  async function download() {
    const path = await dialog.save({ title: `下载 ${name}`, defaultPath: fileName(file) });
    if (!path) return;
    const size = await storage.download(place, file, path);
    void message.success(`已下载 ${formatBytes(size)} 到 ${path}`);
  }
  async function remove() {
    await ask({ title: `删除 ${name}？`, content: '对象会从存储桶里永久删除，无法恢复。', okText: '删除' });
    await storage.remove(place, file).finally(onChanged);
    void message.success('已删除');
  }

  const items = [
    { key: 'copy', label: '复制到…', onClick: () => onOpened({ does: 'copy', key: file }) },
    { key: 'rename', label: '重命名…', onClick: () => onOpened({ does: 'rename', key: file }) },
    { key: 'public', label: '公开链接', onClick: () => onOpened({ does: 'public', key: file }) },
    { key: 'remove', label: '删除', danger: true, onClick: () => run(remove) },
  ];
  return (
    <Flex>
      <ActionButton type="text" label="下载" icon={<DownloadOutlined />} action={download} />
      <IconButton label="临时链接" icon={<LinkOutlined />} onClick={() => onOpened({ does: 'presign', key: file })} />
      <Dropdown trigger={['click']} menu={{ items }}>
        <Button type="text" aria-label={`更多操作 ${name}`} icon={<MoreOutlined />} />
      </Dropdown>
    </Flex>
  );
}
