import { Tooltip } from 'antd';
import type { Bucket } from '../api';
import { EmptyState } from './Page';

/** A ranking, longest bar first. */
export function BarChart({ buckets, empty }: { buckets: Bucket[]; empty: string }) {
  if (buckets.length === 0) return <EmptyState text={empty} />;
  const longest = Math.max(...buckets.map((bucket) => bucket.count));
  return (
    <ol className="bar-chart">
      {buckets.map(({ key, count }) => (
        <li key={key}>
          <Tooltip title={key}>
            <span className="ellipsis">{key}</span>
          </Tooltip>
          <span>{count.toLocaleString()}</span>
          <div className="bar" style={{ width: `${(100 * count) / longest}%` }} />
        </li>
      ))}
    </ol>
  );
}
