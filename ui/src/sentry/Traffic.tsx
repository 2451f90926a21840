import { Table, type TableColumnsType } from 'antd';
import { sentry, type ProcessTraffic } from '../api';
import { formatBytes } from '../frame/format';
import { useInterval, useQuery } from '../frame/hooks';
import { EmptyState, Loaded } from '../frame/Page';

const REFRESH_MS = 5000;

function rate({ ioDelta }: ProcessTraffic, counter: 'readBytes' | 'writeBytes') {
  return ioDelta?.elapsedMs ? `${formatBytes((1000 * ioDelta[counter]) / ioDelta.elapsedMs)}/s` : '—';
}

const COLUMNS: TableColumnsType<ProcessTraffic> = [
  { title: '进程号', dataIndex: 'pid', width: 100 },
  { title: '公网连接', dataIndex: 'publicConnections', width: 100 },
  { title: '远端地址', render: (_, row) => <code>{row.remoteAddrs.join(' ')}</code> },
  { title: '读', width: 120, render: (_, row) => rate(row, 'readBytes') },
  { title: '写', width: 120, render: (_, row) => rate(row, 'writeBytes') },
];

function blindSpots(row?: ProcessTraffic) {
  const unseen = row ? [!row.coversIpv6 && 'IPv6', !row.coversUdp && 'UDP'].filter(Boolean) : [];
  return unseen.length > 0 ? `不包括 ${unseen.join(' 和 ')} 连接。` : '';
}

export function Traffic() {
  const traffic = useQuery(sentry.traffic);
  useInterval(traffic.reload, REFRESH_MS);
  return (
    <Loaded query={traffic}>
      {(rows) => (
        <>
          <Table
            rowKey="pid"
            size="small"
            columns={COLUMNS}
            dataSource={rows}
            pagination={false}
            locale={{ emptyText: <EmptyState text="现在没有看到连接公网的进程" /> }}
          />
          <div className="note">读写量包含磁盘读写，不等于网络流量。{blindSpots(rows[0])}</div>
        </>
      )}
    </Loaded>
  );
}
