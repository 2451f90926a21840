import { Statistic } from 'antd';
import { audit } from '../api';
import { BarChart } from '../frame/BarChart';
import { useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Section } from '../frame/Page';
import type { Period } from './AuditPage';
import { STATUSES } from './status';

export function AuditStatistics({ period }: { period: Period }) {
  const query = useQuery(() => audit.stats(period.start_at, period.end_at), [period]);
  return (
    <Loaded query={query}>
      {(stats) =>
        stats.total === 0 ? (
          <Section>
            <EmptyState text="这段时间没有记录。换个日期范围，或等 AI 开始调用后再来看。" />
          </Section>
        ) : (
          <>
            <Section>
              <div className="columns">
                <Statistic title="调用总数" value={stats.total} />
                {STATUSES.map(({ value, label, color }) => (
                  <Statistic
                    key={value}
                    title={label}
                    value={stats[value]}
                    styles={{ content: { color: `var(--ant-color-${color})` } }}
                  />
                ))}
                <Statistic title="平均耗时" value={stats.avg_duration_ms ?? 0} precision={0} suffix="ms" />
              </div>
              <div className="share-bar" aria-hidden>
                {STATUSES.map(({ value, color }) => (
                  <div key={value} style={{ flexGrow: stats[value], background: `var(--ant-color-${color})` }} />
                ))}
              </div>
            </Section>
            <div className="columns">
              <Section title="最常用的能力">
                <BarChart buckets={stats.top_capabilities} empty="没有调用" />
              </Section>
              <Section title="最常用的凭据">
                <BarChart buckets={stats.top_credentials} empty="这些调用没有用到凭据" />
              </Section>
              <Section title="最活跃的调用方">
                <BarChart buckets={stats.top_callers} empty="没有调用方" />
              </Section>
            </div>
          </>
        )
      }
    </Loaded>
  );
}
