import { DeleteOutlined, EditOutlined } from '@ant-design/icons';
import { AutoComplete, Drawer } from 'antd';
import { useState } from 'react';
import { tags, type Credential } from '../api';
import { ActionButton, IconButton } from '../frame/ActionButton';
import { toOptions } from '../frame/format';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { EmptyState, Row } from '../frame/Page';

export const tagsOf = (rows: Credential[]) => [...new Set(rows.flatMap((row) => row.tags ?? []))].sort();

interface TagsDrawerProps {
  rows: Credential[];
  onChanged: () => void;
  onClose: () => void;
}

export function TagsDrawer({ rows, onChanged, onClose }: TagsDrawerProps) {
  const [renaming, setRenaming] = useState<string>();
  const all = tagsOf(rows);
  return (
    <Drawer open title="管理标签" onClose={onClose}>
      {all.length === 0 && <EmptyState text="还没有标签。编辑凭据时可以添加。" />}
      {all.map((tag) => (
        <Row key={tag} title={tag} note={`${rows.filter((row) => row.tags?.includes(tag)).length} 条凭据`}>
          <IconButton label="重命名或合并" icon={<EditOutlined />} onClick={() => setRenaming(tag)} />
          <ActionButton
            type="text"
            label="删除标签"
            icon={<DeleteOutlined />}
            confirm={{ title: `删除标签「${tag}」？`, content: '它会从所有凭据上去掉，凭据本身不变。', okText: '删除' }}
            action={() => tags.remove(tag).then(onChanged)}
          />
        </Row>
      ))}
      {renaming !== undefined && (
        <FormDialog<{ name: string }>
          title={`重命名「${renaming}」`}
          width={420}
          submit={({ name }) => tags.merge([renaming], name).then(onChanged)}
          onClose={() => setRenaming(undefined)}
        >
          <FormItem
            name="name"
            label="新名称"
            extra="选一个已有的标签，两个就合并成一个。"
            rules={[{ required: true, whitespace: true }]}
          >
            <AutoComplete autoFocus options={toOptions(all.filter((tag) => tag !== renaming))} />
          </FormItem>
        </FormDialog>
      )}
    </Drawer>
  );
}
