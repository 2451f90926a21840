import dayjs from 'dayjs';

export const nowSeconds = () => Math.floor(Date.now() / 1000);

export const formatTime = (seconds: number) => dayjs.unix(seconds).format('YYYY-MM-DD HH:mm:ss');
export const formatDate = (seconds: number) => dayjs.unix(seconds).format('YYYY-MM-DD');

export function formatDuration(seconds: number) {
  if (seconds < 60) return `${seconds} 秒`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)} 分钟`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} 小时`;
  return `${Math.floor(seconds / 86400)} 天`;
}

export function formatBytes(bytes: number) {
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  const power = Math.min(Math.floor(Math.log2(Math.max(Math.abs(bytes), 1)) / 10), units.length - 1);
  return `${(bytes / 1024 ** power).toFixed(power === 0 ? 0 : 1)} ${units[power]}`;
}

export function formatLastUse(seconds: number | null) {
  if (seconds === null) return '从未使用';
  const age = nowSeconds() - seconds;
  return age < 60 ? '刚刚' : `${formatDuration(age)}前`;
}

/** Whether every word of the search occurs in one of the texts. */
export function matchesSearch(search: string, texts: (string | null | undefined)[]) {
  const haystack = texts.join('\n').toLowerCase();
  return search
    .toLowerCase()
    .split(/\s+/)
    .every((word) => haystack.includes(word));
}

export const toOptions = (values: Iterable<string>) => [...values].map((value) => ({ value, label: value }));
