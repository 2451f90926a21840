import type { MenuProps } from 'antd';
import { browser, GROUP_COLORS, tabGroups, type TabGroup, type TabInfo, type WindowView } from '../api';
import type { StripView } from './strip';
import { GROUP_COLOR_NAMES, windowName } from './titles';

type Run = (work: () => Promise<unknown>) => void;
type Items = NonNullable<MenuProps['items']>;

const action = (key: string, label: string, work: () => Promise<unknown>, run: Run, more: object = {}) => ({
  key,
  label,
  onClick: () => run(work),
  ...more,
});

/** The windows a tab may move into: the main window always, a detached one only when it shows the tab's environment. */
export const windowsFor = (tab: TabInfo, windows: WindowView[]) =>
  windows.filter((view) => view.label !== tab.window && (view.label === 'main' || view.env === tab.env));

export function tabMenu(tab: TabInfo, view: StripView, label: string, windows: WindowView[], run: Run): Items {
  const otherGroups = view.groups.filter((group) => group.id !== tab.group);
  const targets = windowsFor(tab, windows);
  const items: Items = [
    action('new', '新建标签页', () => browser.newTab(), run),
    action('duplicate', '复制标签页', () => browser.duplicate(tab.id), run),
    action('pin', tab.pinned ? '取消固定' : '固定标签页', () => browser.pin(tab.id, !tab.pinned), run),
    action('mute', tab.muted ? '取消静音' : '静音', () => browser.mute(tab.id, !tab.muted), run),
    { type: 'divider' },
  ];
  if (!tab.pinned) {
    items.push(action('group-new', '添加到新分组', () => browser.group(tab.id), run));
    if (otherGroups.length)
      items.push({
        key: 'group-into',
        label: '添加到分组',
        children: otherGroups.map((group) =>
          action(`group-${group.id}`, groupLabel(group, view), () => browser.group(tab.id, group.id), run),
        ),
      });
    if (tab.group !== null) items.push(action('ungroup', '从分组中移除', () => browser.ungroup(tab.id), run));
    items.push({ type: 'divider' });
  }
  // The only tab of a detached window is already alone in its window.
  if (label === 'main' || view.tabs.length > 1)
    items.push(action('window-new', '移到新窗口', () => browser.toNewWindow(tab.id, false), run));
  if (targets.length)
    items.push({
      key: 'window-into',
      label: '移到窗口',
      children: targets.map((target) =>
        action(`window-${target.label}`, windowName(target.label), () => browser.toWindow(tab.id, target.label), run),
      ),
    });
  items.push(
    { type: 'divider' },
    action('reopen', '重新打开关闭的标签页', () => browser.reopenClosed(), run, { disabled: view.closedCount === 0 }),
    action('close', '关闭标签页', () => browser.close(tab.id), run, { danger: true }),
  );
  return items;
}

export function groupLabel(group: TabGroup, view: StripView) {
  if (group.title) return group.title;
  return `${GROUP_COLOR_NAMES[group.color]}分组（${view.tabs.filter((tab) => tab.group === group.id).length} 个标签）`;
}

export function groupMenu(group: TabGroup, tabs: TabInfo[], run: Run, edit: (group: TabGroup) => void): Items {
  return [
    { key: 'edit', label: '命名分组…', onClick: () => edit(group) },
    {
      key: 'color',
      label: '颜色',
      children: GROUP_COLORS.map((color) =>
        action(`color-${color}`, GROUP_COLOR_NAMES[color], () => tabGroups.update(group.id, { color }), run, {
          icon: <span className={`group-dot group-${color}`} />,
          disabled: color === group.color,
        }),
      ),
    },
    action('new-tab', '在分组中新建标签页', () => tabGroups.newTab(group.id), run),
    action(
      'collapse',
      group.collapsed ? '展开分组' : '收起分组',
      () => tabGroups.collapse(group.id, !group.collapsed),
      run,
    ),
    { type: 'divider' },
    action('dissolve', '取消分组', () => tabGroups.dissolve(group.id), run),
    action('close', `关闭分组（${tabs.length} 个标签）`, () => tabGroups.close(group.id), run, { danger: true }),
  ];
}
