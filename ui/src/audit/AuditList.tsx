import { DownloadOutlined, ReloadOutlined } from '@ant-design/icons';
import { App, Button, Dropdown, Flex, Select, Table, type TableColumnsType } from 'antd';
import { useMemo, useState } from 'react';
import { audit, copySecretText, dialog, type AuditFilter, type AuditRow } from '../api';
import { ActionButton, RowActions } from '../frame/ActionButton';
import { formatTime } from '../frame/format';
import { useAction, useQuery } from '../frame/hooks';
import { CapabilitySelect, SearchBox } from '../frame/inputs';
import { EmptyState, Loaded } from '../frame/Page';
import { CopyButton } from '../lock/SecretText';
import { AuditDrawer, auditRowText } from './AuditDrawer';
import type { Period } from './AuditPage';
import { STATUSES, StatusTag } from './status';

const PAGE_SIZE = 20;

export function AuditList({ period }: { period: Period }) {
  const [criteria, setCriteria] = useState<AuditFilter>({});
  const filter = useMemo(() => ({ ...criteria, ...period }), [criteria, period]);
  const change = (part: AuditFilter) => setCriteria((now) => ({ ...now, ...part }));

  // A page number belongs to the filter under which it was chosen.
  const [paging, setPaging] = useState({ filter, page: 0 });
  const page = paging.filter === filter ? paging.page : 0;
  // One row more than a page tells whether another page follows.
  const list = useQuery(
    () => audit.list({ ...filter, limit: PAGE_SIZE + 1, offset: page * PAGE_SIZE }),
    [filter, page],
  );
  const filtered = Object.values(filter).some((value) => value !== undefined);

  return (
    <>
      <Flex gap={8} wrap>
        <SearchBox placeholder="搜索能力、调用方、参数" onChange={(text) => change({ keyword: text || undefined })} />
        <CapabilitySelect
          className="filter"
          popupMatchSelectWidth={300}
          aria-label="能力"
          placeholder="全部能力"
          onChange={(name?: string) => change({ capability_name: name })}
        />
        <Select
          allowClear
          className="filter"
          aria-label="结果"
          placeholder="全部结果"
          options={STATUSES}
          onChange={(status) => change({ status })}
        />
        <ActionButton className="push-right" label="刷新" icon={<ReloadOutlined />} action={list.reload} />
        <ExportButton filter={filter} />
      </Flex>
      <Loaded query={list}>
        {(rows) => (
          <>
            <AuditTable
              rows={rows.slice(0, PAGE_SIZE)}
              empty={
                filtered
                  ? '没有符合条件的记录，试试放宽筛选'
                  : '还没有记录。接入 AI 客户端后，它的每次调用都会出现在这里。'
              }
            />
            {(page > 0 || rows.length > PAGE_SIZE) && (
              <Flex justify="end" align="center" gap={12}>
                <Button disabled={page === 0} onClick={() => setPaging({ filter, page: page - 1 })}>
                  上一页
                </Button>
                第 {page + 1} 页
                <Button disabled={rows.length <= PAGE_SIZE} onClick={() => setPaging({ filter, page: page + 1 })}>
                  下一页
                </Button>
              </Flex>
            )}
          </>
        )}
      </Loaded>
    </>
  );
}

function AuditTable({ rows, empty }: { rows: AuditRow[]; empty: string }) {
  const [opened, setOpened] = useState<AuditRow>();
  const columns: TableColumnsType<AuditRow> = [
    { title: '时间', width: 165, render: (_, row) => formatTime(row.created_at) },
    {
      title: '能力',
      width: '28%',
      ellipsis: true,
      // The row opens on its click; the button gives it a place for the keyboard.
      render: (_, row) => <button className="link">{row.capability_name}</button>,
    },
    { title: '凭据', ellipsis: true, render: (_, row) => row.credential_names.join('、') },
    { title: '调用方', ellipsis: true, dataIndex: 'caller' },
    { title: '结果', width: 76, render: (_, row) => <StatusTag status={row.status} /> },
    { title: '耗时', width: 96, align: 'right', render: (_, row) => `${row.duration_ms.toLocaleString()} ms` },
    {
      width: 48,
      render: (_, row) => (
        <RowActions>
          <CopyButton label="复制这条记录" copy={() => copySecretText(auditRowText(row))} />
        </RowActions>
      ),
    },
  ];
  return (
    <>
      <Table
        rowKey="id"
        size="small"
        columns={columns}
        dataSource={rows}
        onRow={(row) => ({ className: 'opens', onClick: () => setOpened(row) })}
        pagination={false}
        locale={{ emptyText: <EmptyState text={empty} /> }}
      />
      {opened && <AuditDrawer row={opened} onClose={() => setOpened(undefined)} />}
    </>
  );
}

function ExportButton({ filter }: { filter: AuditFilter }) {
  const { message } = App.useApp();
  const { run, busy } = useAction();

  async function exportAs(format: 'csv' | 'json') {
    const path = await dialog.save({ title: '导出审计记录', defaultPath: `tavik-audit.${format}` });
    if (!path) return;
    const { rows, truncated } = await audit.export(format, filter, path);
    if (truncated) void message.warning(`记录太多，只导出了最新的 ${rows} 条`);
    else void message.success(`已导出 ${rows} 条记录`);
  }

  const items = (['csv', 'json'] as const).map((format) => ({
    key: format,
    label: `导出为 ${format.toUpperCase()}`,
    onClick: () => run(() => exportAs(format)),
  }));
  return (
    <Dropdown trigger={['click']} menu={{ items }}>
      <Button icon={<DownloadOutlined />} loading={busy}>
        导出
      </Button>
    </Dropdown>
  );
}
