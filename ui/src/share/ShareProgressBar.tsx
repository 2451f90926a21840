import { Progress } from 'antd';
import { useState } from 'react';
import type { ShareProgress } from '../api';
import { formatBytes } from '../frame/format';
import { useEvent } from '../frame/hooks';

const PHASES = { archive: '正在压缩文件夹', pack: '正在加密', extract: '正在解密' } as const;

/** What the running pack creation or extraction last reported. */
export function useShareProgress() {
  const [progress, setProgress] = useState<ShareProgress | null>(null);
  useEvent('share://progress', setProgress);
  return { progress, reset: () => setProgress(null) };
}

export function ShareProgressBar({ progress }: { progress: ShareProgress | null }) {
  if (!progress) return null;
  const { phase, done, total } = progress;
  const percent = total ? Math.floor((done / total) * 100) : 0;
  const amount = phase === 'archive' ? `${done} / ${total} 个文件夹` : `${formatBytes(done)} / ${formatBytes(total)}`;
  return (
    <div>
      <span className="note">
        {PHASES[phase]} · {amount}
      </span>
      <Progress percent={percent} size="small" />
    </div>
  );
}
