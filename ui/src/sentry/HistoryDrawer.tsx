import { Drawer, Flex, Table, Tag, type TableColumnsType } from 'antd';
import { sentry, type SampleStatus, type SizeSample, type WatchedDir } from '../api';
import { formatBytes, formatTime } from '../frame/format';
import { useQuery } from '../frame/hooks';
import { EmptyState, Loaded } from '../frame/Page';
import { SizeChart } from './SizeChart';

const MOST_SAMPLES = 200;

const STATUSES: Record<SampleStatus, { label: string; color: string }> = {
  complete: { label: '完整', color: 'success' },
  truncated: { label: '没扫完', color: 'warning' },
  partial: { label: '部分读不到', color: 'warning' },
  failed: { label: '扫描失败', color: 'error' },
};

export function SampleTag({ status }: { status: SampleStatus }) {
  return <Tag color={STATUSES[status].color}>{STATUSES[status].label}</Tag>;
}

const COLUMNS: TableColumnsType<SizeSample> = [
  { title: '时间', render: (_, sample) => formatTime(sample.finishedAt) },
  { title: '大小', align: 'right', render: (_, sample) => formatBytes(sample.sizeBytes) },
  { title: '文件数', align: 'right', render: (_, sample) => sample.fileCount.toLocaleString() },
  { title: '结果', render: (_, sample) => <SampleTag status={sample.status} /> },
];

export function HistoryDrawer({ dir, onClose }: { dir: WatchedDir; onClose: () => void }) {
  const history = useQuery(() => sentry.history(dir.id, MOST_SAMPLES), [dir.id, dir.latest?.id]);
  return (
    <Drawer open size={560} title={dir.label} onClose={onClose}>
      <Loaded query={history}>
        {(samples) => (
          <Flex vertical gap={16}>
            <SizeChart samples={samples.filter(({ status }) => status === 'complete')} />
            <Table
              rowKey="id"
              size="small"
              columns={COLUMNS}
              dataSource={samples}
              pagination={{ showSizeChanger: false, hideOnSinglePage: true }}
              locale={{ emptyText: <EmptyState text="还没扫描过" /> }}
            />
          </Flex>
        )}
      </Loaded>
    </Drawer>
  );
}
