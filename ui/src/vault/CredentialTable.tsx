import { DeleteOutlined, EditOutlined } from '@ant-design/icons';
import { Flex, Table, Tag, type TableColumnsType } from 'antd';
import { credentials, type Credential } from '../api';
import { ActionButton, RowActions } from '../frame/ActionButton';
import { formatLastUse } from '../frame/format';
import { EmptyState } from '../frame/Page';
import { useReveal } from '../lock/RevealPrompt';
import { CopyButton } from '../lock/SecretText';
import { Expiry } from './Expiry';
import { KINDS } from './kinds';
import { secretsOf } from './value';

interface CredentialTableProps {
  rows: Credential[];
  onOpen: (credential: Credential) => void;
  onEdit: (credential: Credential) => Promise<void>;
  onChanged: () => void;
}

const NEVER = Number.MAX_SAFE_INTEGER;

export function CredentialTable({ rows, onOpen, onEdit, onChanged }: CredentialTableProps) {
  const withReveal = useReveal();
  // The first secret that the details show, without the page seeing it.
  const copyFirstSecret = ({ name, kind }: Credential) =>
    withReveal(async () => {
      const [first] = secretsOf(kind, await credentials.editView(name));
      if (!first) throw new Error('这个凭据没有保存密钥');
      await credentials.copySecret(name, first.path);
    });
  const columns: TableColumnsType<Credential> = [
    {
      title: '名称',
      sorter: (a, b) => (a.name < b.name ? -1 : 1),
      render: (_, row) => (
        <>
          <Flex gap={6} align="center" wrap>
            {/* The row opens on its click; the button gives it a place for the keyboard. */}
            <button className="link">{row.name}</button>
            {row.tags?.map((tag) => (
              <Tag key={tag}>{tag}</Tag>
            ))}
          </Flex>
          <div className="note ellipsis">{[row.account, row.remark].filter(Boolean).join(' · ')}</div>
        </>
      ),
    },
    { title: '类型', width: 150, render: (_, row) => KINDS[row.kind].label },
    {
      title: '有效期',
      width: 120,
      sorter: (a, b) => (a.expires_at ?? NEVER) - (b.expires_at ?? NEVER),
      render: (_, row) => <Expiry at={row.expires_at} />,
    },
    {
      title: '最近使用',
      width: 105,
      sorter: (a, b) => (a.last_used_at ?? 0) - (b.last_used_at ?? 0),
      render: (_, row) => formatLastUse(row.last_used_at),
    },
    {
      width: 120,
      render: (_, row) => (
        <RowActions>
          <CopyButton label="复制密钥" copy={() => copyFirstSecret(row)} />
          <ActionButton type="text" label="编辑" icon={<EditOutlined />} action={() => onEdit(row)} />
          <ActionButton
            type="text"
            label="删除"
            icon={<DeleteOutlined />}
            confirm={{
              title: `删除凭据 ${row.name}？`,
              content: '密钥和它的历史会被永久删除，无法恢复。',
              okText: '删除',
            }}
            action={() => credentials.remove(row.id).then(onChanged)}
            success="已删除"
          />
        </RowActions>
      ),
    },
  ];
  return (
    <Table
      rowKey="id"
      size="small"
      tableLayout="fixed"
      showSorterTooltip={false}
      columns={columns}
      dataSource={rows}
      onRow={(row) => ({ className: 'opens', onClick: () => onOpen(row) })}
      pagination={{ pageSize: 20, showSizeChanger: false, hideOnSinglePage: true }}
      locale={{ emptyText: <EmptyState text="没有符合条件的凭据，换个关键词或清除筛选" /> }}
    />
  );
}
