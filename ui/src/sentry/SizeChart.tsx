import { Flex } from 'antd';
import type { SizeSample } from '../api';
import { formatBytes, formatTime } from '../frame/format';

const WIDTH = 500;
const HEIGHT = 140;

/** Size over time, from zero up to the largest of the samples, which come newest first. */
export function SizeChart({ samples }: { samples: SizeSample[] }) {
  const end = samples[0]?.finishedAt ?? 0;
  const start = samples.at(-1)?.finishedAt ?? 0;
  if (end <= start) return <div className="note">有两次完整的扫描后，这里会画出大小的变化。</div>;

  const peak = Math.max(...samples.map((sample) => sample.sizeBytes));
  const x = (sample: SizeSample) => (WIDTH * (sample.finishedAt - start)) / (end - start);
  const y = (sample: SizeSample) => HEIGHT * (1 - sample.sizeBytes / (peak || 1));
  const line = samples.map((sample) => `${x(sample)},${y(sample)}`).join(' ');
  return (
    <Flex vertical gap={6}>
      <div className="note">最大 {formatBytes(peak)}</div>
      <svg className="size-chart" role="img" aria-label="目录大小的变化" viewBox={`0 0 ${WIDTH} ${HEIGHT}`}>
        <polygon points={`${WIDTH},${HEIGHT} ${line} 0,${HEIGHT}`} />
        <polyline points={line} />
      </svg>
      <Flex justify="space-between" className="note">
        <span>{formatTime(start)}</span>
        <span>{formatTime(end)}</span>
      </Flex>
    </Flex>
  );
}
