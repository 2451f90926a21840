import { describe, expect, it } from 'vitest';
import type { FaviconPayload } from '../api';
import { withLive } from './tabIcons';

const live = (tab_id: number, icon: string | null): FaviconPayload => ({
  tab_id,
  host: 'example.com',
  site: 'example.com',
  icon,
  saved: false,
});

describe('withLive', () => {
  it('fills the tabs it was asked for, but not one whose page spoke since', () => {
    const before = new Map([
      [1, 'data:image/png;base64,heard'],
      [4, 'data:image/png;base64,kept'],
    ]);
    const after = withLive(
      before,
      [live(1, 'data:image/png;base64,old'), live(2, 'data:x'), live(3, null)],
      new Set([1]),
    );
    expect([...after]).toEqual([
      [1, 'data:image/png;base64,heard'],
      [4, 'data:image/png;base64,kept'],
      [2, 'data:x'],
      [3, null],
    ]);
    expect(before.size).toBe(2);
  });
});
