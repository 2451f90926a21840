import { Tag, Typography } from 'antd';
import { formatDate, formatDuration, nowSeconds } from '../frame/format';

const SOON_SECONDS = 7 * 86400;

export const expiresSoon = (at: number | null) => at !== null && at - nowSeconds() <= SOON_SECONDS;

export function Expiry({ at }: { at: number | null }) {
  if (at === null) return <Typography.Text type="secondary">永不过期</Typography.Text>;
  const left = at - nowSeconds();
  if (left <= 0) return <Tag color="error">已过期</Tag>;
  return expiresSoon(at) ? <Tag color="warning">{formatDuration(left)}后到期</Tag> : formatDate(at);
}
