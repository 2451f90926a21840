import type { DownloadItem, DownloadsChanged } from '../api';
import { formatBytes } from '../frame/format';

/** The list, newest first, with an event's changes: a known record in its place, a new one at the top. */
export function applyDownloads(list: DownloadItem[], change: DownloadsChanged): DownloadItem[] {
  let next = list.filter((item) => !change.removed.includes(item.id));
  for (const item of change.items) {
    const known = next.some((one) => one.id === item.id);
    next = known ? next.map((one) => (one.id === item.id ? item : one)) : [item, ...next];
  }
  return next;
}

export const STATE_LABELS: Record<DownloadItem['state'], string> = {
  downloading: '下载中',
  paused: '已暂停',
  completed: '已完成',
  failed: '失败',
  cancelled: '已取消',
};

/** Received of total, with the speed while it runs. */
export function progressText(item: DownloadItem): string {
  const amount =
    item.total !== null && item.state !== 'completed'
      ? `${formatBytes(item.received)} / ${formatBytes(item.total)}`
      : formatBytes(item.received);
  return item.state === 'downloading' && item.speed > 0 ? `${amount} · ${formatBytes(item.speed)}/s` : amount;
}

/** Whole percent, or null when the size is unknown. */
export function percentOf(item: DownloadItem): number | null {
  if (item.state === 'completed') return 100;
  if (!item.total) return null;
  return Math.min(100, Math.floor((item.received * 100) / item.total));
}

export const isOver = (item: DownloadItem) =>
  item.state === 'completed' || item.state === 'cancelled' || (item.state === 'failed' && !item.can_resume);
