import { TreeSelect } from 'antd';
import { folders } from '../api';
import { useQuery } from '../frame/hooks';
import { toTree } from './folderTree';

interface FolderSelectProps {
  id?: string;
  /** Says what no folder means. */
  placeholder: string;
  /** A branch that can't be chosen. */
  without?: string;
  value?: string | null;
  onChange?: (id: string | null) => void;
}

export function FolderSelect({ without, value, onChange, ...select }: FolderSelectProps) {
  const { data, error } = useQuery(folders.list);
  return (
    <TreeSelect
      {...select}
      allowClear
      treeDefaultExpandAll
      className="fill"
      loading={!data && !error}
      notFoundContent={error ?? '还没有文件夹'}
      fieldNames={{ value: 'id', label: 'name' }}
      treeData={toTree(data ?? [], without)}
      value={(data && value) ?? undefined}
      onChange={(id?: string) => onChange?.(id ?? null)}
    />
  );
}
