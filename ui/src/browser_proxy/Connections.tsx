import { Table, Tag, type TableColumnsType } from 'antd';
import { browserProxy, type DirectFailure, type RecentConnection } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { formatTime } from '../frame/format';
import { useInterval, useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Section } from '../frame/Page';

const REFRESH_MS = 5000;
const DEFAULT_ENV = 'default';

const ROUTES: Record<RecentConnection['route'], string> = { direct: '直连', proxy: '代理', blocked: '拦下' };

export function Connections() {
  const recent = useQuery(() => browserProxy.recent(DEFAULT_ENV));
  const failures = useQuery(browserProxy.failures);
  useInterval(() => Promise.all([recent.reload(), failures.reload()]), REFRESH_MS);

  const recentColumns: TableColumnsType<RecentConnection> = [
    { title: '主机', dataIndex: 'host', ellipsis: true },
    {
      title: '去向',
      width: 170,
      render: (_, row) => (
        <>
          <Tag color={row.route === 'proxy' ? 'blue' : row.route === 'blocked' ? 'red' : undefined}>
            {ROUTES[row.route]}
          </Tag>
          {row.fell_back && <Tag color="orange">上游失败后直连</Tag>}
          {row.failed && <Tag color="red">失败</Tag>}
          {row.mixed && <Tag>去向有变</Tag>}
        </>
      ),
    },
    { title: '次数', dataIndex: 'count', width: 70 },
    { title: '最近', width: 170, render: (_, row) => formatTime(row.last_at) },
  ];
  const failureColumns: TableColumnsType<DirectFailure> = [
    { title: '网站', dataIndex: 'site', width: 160, ellipsis: true },
    { title: '最近失败', dataIndex: 'last_error', ellipsis: true },
    { title: '次数', dataIndex: 'count', width: 70 },
    {
      width: 90,
      render: (_, row) => (
        <ActionButton
          size="small"
          type="text"
          action={() => browserProxy.dismissFailure(row.site).then(failures.reload)}
        >
          不再提示
        </ActionButton>
      ),
    },
  ];

  return (
    <>
      <Section title="直连总是失败的网站">
        <div className="note">半小时内直连失败了两次以上、按规则仍然直连的网站。可以在“单个网站”里让它走代理。</div>
        <Loaded query={failures}>
          {(rows) =>
            rows.length === 0 ? (
              <EmptyState text="没有反复失败的网站" />
            ) : (
              <Table
                rowKey="site"
                size="small"
                tableLayout="fixed"
                pagination={false}
                columns={failureColumns}
                dataSource={rows}
              />
            )
          }
        </Loaded>
      </Section>
      <Section
        title="默认环境最近的连接"
        extra={
          <ActionButton size="small" action={() => browserProxy.clearRecent(DEFAULT_ENV).then(recent.reload)}>
            清空
          </ActionButton>
        }
      >
        <Loaded query={recent}>
          {(rows) => (
            <Table
              rowKey="host"
              size="small"
              tableLayout="fixed"
              pagination={{ pageSize: 20, hideOnSinglePage: true }}
              columns={recentColumns}
              dataSource={rows}
              locale={{ emptyText: '还没有连接' }}
            />
          )}
        </Loaded>
      </Section>
    </>
  );
}
