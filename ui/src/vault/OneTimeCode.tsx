import { Progress, Typography } from 'antd';
import { credentials } from '../api';
import { useInterval, useQuery } from '../frame/hooks';

/** A login's current two-step code, with the time that it has left. */
export function OneTimeCode({ id }: { id: string }) {
  const { data, error, reload } = useQuery(() => credentials.oneTimeCode(id), [id]);
  useInterval(reload, 1000);
  if (!data) return <Typography.Text type="danger">{error}</Typography.Text>;
  return (
    <>
      <code>{data.code}</code>
      <Progress
        type="circle"
        size={16}
        status="normal"
        percent={(100 * data.remaining_secs) / data.period_secs}
        format={() => `还剩 ${data.remaining_secs} 秒`}
      />
    </>
  );
}
