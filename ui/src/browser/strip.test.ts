import { describe, expect, it } from 'vitest';
import type { TabGroup, TabInfo, TabsSnapshot } from '../api';
import { currentIndex, dropIndex, midpoints, pageAreaReport, stripItems, stripOf, type Reported } from './strip';

function tab(id: number, more: Partial<TabInfo> = {}): TabInfo {
  return {
    id,
    env: 'default',
    window: 'main',
    url: `https://example.com/${id}`,
    title: `${id}`,
    loading: false,
    pinned: false,
    blank: false,
    asleep: false,
    crashed: null,
    unresponsive: false,
    audible: false,
    muted: false,
    can_go_back: false,
    can_go_forward: false,
    group: null,
    readerable: false,
    reader: false,
    translated: false,
    site: '',
    unreachable: null,
    ...more,
  };
}

const group = (id: number, more: Partial<TabGroup> = {}): TabGroup => ({
  id,
  env: 'default',
  window: 'main',
  title: '',
  color: 'blue',
  collapsed: false,
  ...more,
});

function snapshot(more: Partial<TabsSnapshot>): TabsSnapshot {
  return {
    tabs: [],
    current_env: 'default',
    active: null,
    incognito: false,
    closed_count: 0,
    temp_envs: [],
    groups: [],
    windows: [{ label: 'main', env: 'default', active: null, closed_count: 0 }],
    ...more,
  };
}

describe('a window', () => {
  const shared = snapshot({
    tabs: [tab(1), tab(2, { env: 'work' }), tab(3, { window: 'browser-1', env: 'work' }), tab(4)],
    groups: [group(9, { env: 'work', window: 'browser-1' })],
    windows: [
      { label: 'main', env: 'default', active: 4, closed_count: 2 },
      { label: 'browser-1', env: 'work', active: 3, closed_count: 0 },
    ],
  });

  it('shows only the tabs and groups of its own current environment', () => {
    expect(stripOf(shared, 'main')).toMatchObject({ env: 'default', active: 4, closedCount: 2, groups: [] });
    expect(stripOf(shared, 'main').tabs.map((each) => each.id)).toEqual([1, 4]);
    expect(stripOf(shared, 'browser-1').tabs.map((each) => each.id)).toEqual([3]);
    expect(stripOf(shared, 'browser-1').groups.map((each) => each.id)).toEqual([9]);
  });

  it('that the program has not listed yet shows nothing', () => {
    expect(stripOf(shared, 'browser-7')).toMatchObject({ env: '', active: null, tabs: [], groups: [] });
  });
});

describe('the drawn strip', () => {
  const ids = (view: Parameters<typeof stripItems>[0]) =>
    stripItems(view).map((item) => (item.kind === 'group' ? `g${item.group.id}` : item.tab.id));

  it.each<[string, boolean, number | null, (number | string)[]]>([
    ['an open group heads its tabs', false, null, [1, 'g7', 2, 3, 4]],
    ['a collapsed group hides its tabs behind its header', true, null, [1, 'g7', 4]],
    ['a collapsed group still shows the active tab', true, 3, [1, 'g7', 3, 4]],
  ])('%s', (_, collapsed, active, expected) => {
    const tabs = [tab(1, { pinned: true }), tab(2, { group: 7 }), tab(3, { group: 7 }), tab(4)];
    expect(ids({ env: 'default', active, closedCount: 0, tabs, groups: [group(7, { collapsed })] })).toEqual(expected);
  });

  it('gives two neighbouring groups a header each and counts their tabs', () => {
    const tabs = [tab(1, { group: 7 }), tab(2, { group: 8 }), tab(3, { group: 8 })];
    const items = stripItems({ env: 'default', active: 1, closedCount: 0, tabs, groups: [group(7), group(8)] });
    expect(items.filter((item) => item.kind === 'group').map((item) => item.tabs.map((each) => each.id))).toEqual([
      [1],
      [2, 3],
    ]);
  });
});

describe('a drop', () => {
  // Four tabs of width 100 from x = 0; tabs 3 and 4 are a collapsed group drawn as one header at 200.
  const targets = midpoints([
    { ids: [1], left: 0, width: 100 },
    { ids: [2], left: 100, width: 100 },
    { ids: [3, 4], left: 200, width: 100 },
  ]);

  it('gives hidden tabs their header’s midpoint', () => {
    expect(targets).toEqual([
      { id: 1, midpoint: 50 },
      { id: 2, midpoint: 150 },
      { id: 3, midpoint: 250 },
      { id: 4, midpoint: 250 },
    ]);
  });

  it.each([
    ['the first tab dropped past the second', [1], 160, 1],
    ['the first tab dropped on its own place', [1], 40, 0],
    ['the last tab dropped before all', [2], 10, 0],
    ['a tab dropped past a collapsed group', [1], 290, 3],
    ['a group dropped before all', [3, 4], 20, 0],
    ['a group dropped where it is', [3, 4], 280, 2],
  ])('counts %s among the other tabs', (_, dragged, x, expected) => {
    expect(dropIndex(targets, dragged, x)).toBe(expected);
  });

  it('lands a tab dropped on its own place at the index it has', () => {
    expect(currentIndex([tab(1), tab(2), tab(3, { group: 7 }), tab(4, { group: 7 })], [3, 4])).toBe(
      dropIndex(targets, [3, 4], 280),
    );
  });
});

describe('the page area', () => {
  const area = { x: 197, y: 124, w: 1082, h: 675 };
  // Each step: what the area is, whether a menu or dialog of ours covers it, and what the program is told.
  it.each<[string, [typeof area, boolean, Reported][]]>([
    [
      'reports its rectangle once, and again only when it changes',
      [
        [area, false, area],
        [{ ...area }, false, undefined],
        [{ ...area, h: 600 }, false, { ...area, h: 600 }],
      ],
    ],
    [
      'hides the pages while covered, once, and shows them where they were after',
      [
        [area, false, area],
        [area, true, 'hidden'],
        [area, true, undefined],
        [area, false, area],
      ],
    ],
    [
      'shows no page over an area that has no size',
      [
        [{ ...area, w: 0 }, false, 'hidden'],
        [area, false, area],
      ],
    ],
  ])('%s', (_, steps) => {
    let reported: Reported;
    for (const [rect, covered, expected] of steps) {
      const next = pageAreaReport(reported, rect, covered);
      expect(next).toEqual(expected);
      if (next !== undefined) reported = next;
    }
  });
});
