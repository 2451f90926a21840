import { describe, expect, it } from 'vitest';
import type { TabInfo } from '../api';
import { windowsFor } from './menus';

describe('moving a tab to another window', () => {
  const windows = [
    { label: 'main', env: 'shop', active: null, closed_count: 0 },
    { label: 'browser-1', env: 'work', active: null, closed_count: 0 },
    { label: 'browser-2', env: 'shop', active: null, closed_count: 0 },
  ];
  const labels = (tab: Partial<TabInfo>) => windowsFor(tab as TabInfo, windows).map((view) => view.label);

  it('offers the main window whatever it shows, and detached windows only of the tab’s environment', () => {
    expect(labels({ window: 'browser-2', env: 'shop' })).toEqual(['main']);
    expect(labels({ window: 'browser-1', env: 'work' })).toEqual(['main']);
    expect(labels({ window: 'main', env: 'work' })).toEqual(['browser-1']);
  });
});
