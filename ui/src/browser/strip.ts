import type { EmbedRect, TabGroup, TabInfo, TabsSnapshot } from '../api';

/** The tabs that one window shows: those of its current environment. */
export interface StripView {
  env: string;
  active: number | null;
  closedCount: number;
  tabs: TabInfo[];
  groups: TabGroup[];
}

export function stripOf(snapshot: TabsSnapshot, label: string): StripView {
  const window = snapshot.windows.find((view) => view.label === label);
  // A window that the program has not listed yet shows nothing of another window's.
  const env = window?.env ?? (label === 'main' ? snapshot.current_env : '');
  const mine = (item: { env: string; window: string }) => item.env === env && item.window === label;
  return {
    env,
    active: window?.active ?? null,
    closedCount: window?.closed_count ?? 0,
    tabs: snapshot.tabs.filter(mine),
    groups: snapshot.groups.filter(mine),
  };
}

export type StripItem =
  { kind: 'group'; group: TabGroup; tabs: TabInfo[] } | { kind: 'tab'; tab: TabInfo; group: TabGroup | null };

/** The strip as drawn: each group's header before its first tab; a collapsed group shows only its active tab. */
export function stripItems({ tabs, groups, active }: StripView): StripItem[] {
  const items: StripItem[] = [];
  let header: Extract<StripItem, { kind: 'group' }> | undefined;
  for (const tab of tabs) {
    const group = groups.find((each) => each.id === tab.group) ?? null;
    if (!group) header = undefined;
    else if (header?.group.id !== group.id) {
      header = { kind: 'group', group, tabs: [] };
      items.push(header);
    }
    header?.tabs.push(tab);
    if (!group?.collapsed || tab.id === active) items.push({ kind: 'tab', tab, group });
  }
  return items;
}

/** One drawn element of the strip and the tabs it stands for: a tab, or a group's header for its hidden tabs. */
export interface StripBox {
  ids: number[];
  left: number;
  width: number;
}

/** Each tab's midpoint; the hidden tabs of a collapsed group take their header's. */
export function midpoints(boxes: StripBox[]) {
  const seen = new Map<number, number>();
  for (const box of boxes) for (const id of box.ids) if (!seen.has(id)) seen.set(id, box.left + box.width / 2);
  return [...seen].map(([id, midpoint]) => ({ id, midpoint }));
}

/**
 * Where dragged tabs land, as the moves count it: among the strip's other tabs, how many lie left of the pointer.
 * The program keeps pinned tabs first and groups whole, so this need not.
 */
export function dropIndex(targets: { id: number; midpoint: number }[], dragged: number[], x: number) {
  return targets.filter((target) => !dragged.includes(target.id) && target.midpoint < x).length;
}

/** The index that the first of `dragged` has now, counted the same way. */
export function currentIndex(tabs: TabInfo[], dragged: number[]) {
  return Math.max(
    0,
    tabs.findIndex((tab) => dragged.includes(tab.id)),
  );
}

export type Reported = EmbedRect | 'hidden' | undefined;

/**
 * What the page area tells the program next, or undefined when it has told it already: its rectangle, or that no
 * page may be shown, while something of ours covers it or it has no size.
 */
export function pageAreaReport(before: Reported, rect: EmbedRect, covered: boolean): Reported {
  if (covered || rect.w < 1 || rect.h < 1) return before === 'hidden' ? undefined : 'hidden';
  const same =
    typeof before === 'object' &&
    before.x === rect.x &&
    before.y === rect.y &&
    before.w === rect.w &&
    before.h === rect.h;
  return same ? undefined : rect;
}
