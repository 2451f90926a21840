import { DeleteOutlined, EditOutlined } from '@ant-design/icons';
import { Button, Table, type TableColumnsType } from 'antd';
import type { ReactNode } from 'react';
import { ActionButton, IconButton, RowActions } from '../frame/ActionButton';
import type { Question } from '../frame/hooks';
import { EmptyState, Section } from '../frame/Page';

/** A row's buttons: change it in a dialog, or delete it once the person agrees. */
export function EditDelete(props: { onEdit: () => void; confirm: Question; remove: () => Promise<unknown> }) {
  return (
    <RowActions>
      <IconButton label="修改" icon={<EditOutlined />} onClick={props.onEdit} />
      <ActionButton type="text" label="删除" icon={<DeleteOutlined />} confirm={props.confirm} action={props.remove} />
    </RowActions>
  );
}

interface RowsSectionProps<Item> {
  title: string;
  addLabel: string;
  /** Nothing can be added before there is a broker. */
  canAdd: boolean;
  onAdd: () => void;
  columns: TableColumnsType<Item>;
  rows: Item[];
  emptyText: string;
  /** The dialogs. */
  children: ReactNode;
}

/** The rows that the person keeps for brokers, with the button that adds one. */
export function RowsSection<Item extends { id: string }>(props: RowsSectionProps<Item>) {
  return (
    <Section
      title={props.title}
      extra={
        <Button size="small" type="primary" disabled={!props.canAdd} onClick={props.onAdd}>
          {props.addLabel}
        </Button>
      }
    >
      <Table
        rowKey="id"
        size="small"
        tableLayout="fixed"
        pagination={false}
        columns={props.columns}
        dataSource={props.rows}
        locale={{ emptyText: <EmptyState text={props.emptyText} /> }}
      />
      {props.children}
    </Section>
  );
}
