import { describe, expect, it } from 'vitest';
import type { DownloadItem } from '../api';
import { applyDownloads, isOver, percentOf, progressText } from './downloads';

const item = (id: number, more: Partial<DownloadItem> = {}): DownloadItem => ({
  id,
  tab_id: 1,
  env: 'default',
  url: `https://a.example/${id}`,
  site: 'a.example',
  name: `${id}.bin`,
  path: `/home/u/Downloads/${id}.bin`,
  total: 2048,
  received: 1024,
  state: 'downloading',
  speed: 0,
  started_at: 0,
  error: null,
  can_resume: false,
  ...more,
});

describe('the download list', () => {
  it('keeps a changed record in its place, puts a new one first and drops those that went', () => {
    const list = [item(2), item(1)];
    const next = applyDownloads(list, { items: [item(1, { received: 2048 }), item(3)], removed: [2] });
    expect(next.map((one) => one.id)).toEqual([3, 1]);
    expect(next[1]?.received).toBe(2048);
  });

  it('tells the amount, the speed while running, and the percent when the size is known', () => {
    expect(progressText(item(1, { speed: 512 }))).toBe('1.0 KiB / 2.0 KiB · 512 B/s');
    expect(progressText(item(1, { state: 'paused', speed: 512 }))).toBe('1.0 KiB / 2.0 KiB');
    expect(progressText(item(1, { state: 'completed', received: 2048 }))).toBe('2.0 KiB');
    expect(percentOf(item(1))).toBe(50);
    expect(percentOf(item(1, { total: null }))).toBeNull();
  });

  it('counts a failure that can still resume as unfinished', () => {
    expect(isOver(item(1, { state: 'failed', can_resume: true }))).toBe(false);
    expect(isOver(item(1, { state: 'failed' }))).toBe(true);
    expect(isOver(item(1, { state: 'paused' }))).toBe(false);
  });
});
