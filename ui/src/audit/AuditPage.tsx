import { DatePicker } from 'antd';
import dayjs, { type Dayjs } from 'dayjs';
import { useState } from 'react';
import type { AuditFilter } from '../api';
import { Page, PageTabs } from '../frame/Page';
import { useRoute } from '../frame/route';
import { AuditList } from './AuditList';
import { AuditRetention } from './AuditRetention';
import { AuditStatistics } from './AuditStatistics';

export type Period = Pick<AuditFilter, 'start_at' | 'end_at'>;

const lastDays = (label: string, days: number) => ({
  label,
  value: (): [Dayjs, Dayjs] => [dayjs().subtract(days - 1, 'day'), dayjs()],
});

export default function AuditPage() {
  const [period, setPeriod] = useState<Period>({});
  const { tab } = useRoute();
  const picker = (
    <DatePicker.RangePicker
      disabled={tab === 'retention'}
      presets={[lastDays('今天', 1), lastDays('最近 7 天', 7), lastDays('最近 30 天', 30)]}
      onChange={(days) =>
        setPeriod({ start_at: days?.[0]?.startOf('day').unix(), end_at: days?.[1]?.endOf('day').unix() })
      }
    />
  );
  return (
    <Page title="审计" subtitle="每一次调用和每一次查看明文都记录在这里。" actions={picker}>
      <PageTabs
        items={[
          { key: 'list', label: '记录', children: <AuditList period={period} /> },
          { key: 'statistics', label: '统计', children: <AuditStatistics period={period} /> },
          { key: 'retention', label: '保留期', children: <AuditRetention /> },
        ]}
      />
    </Page>
  );
}
