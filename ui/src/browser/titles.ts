import type { BrowserEnv, GroupColor, TabInfo, TabsSnapshot } from '../api';

export function tabTitle(tab: TabInfo) {
  if (tab.blank) return '新标签页';
  return tab.title.trim() || tab.url || '无标题';
}

export const DEFAULT_ENV_NAME = '默认环境';

/** Said of an environment whose name isn't known yet: its id means nothing to a person. */
export const UNNAMED_ENV = '浏览环境';

/** The name that the person gave an environment, or the one the program gave a temporary one. */
export function envName(id: string, snapshot: TabsSnapshot | undefined, saved: BrowserEnv[] | undefined) {
  if (id === 'default') return DEFAULT_ENV_NAME;
  return (
    snapshot?.temp_envs.find((env) => env.id === id)?.name ?? saved?.find((env) => env.id === id)?.name ?? UNNAMED_ENV
  );
}

/** Whether the list of saved environments lacks one that a window shows, so that it must be read again. */
export const envUnlisted = (id: string, saved: BrowserEnv[] | undefined) =>
  id !== 'default' && !isTempEnv(id) && saved !== undefined && !saved.some((env) => env.id === id);

export const isTempEnv = (id: string) => id.startsWith('temp-');

export function windowName(label: string) {
  if (label === 'main') return '主窗口';
  return `独立窗口 ${label.replace(/^browser-/, '')}`;
}

export const GROUP_COLOR_NAMES: Record<GroupColor, string> = {
  grey: '灰色',
  blue: '蓝色',
  red: '红色',
  yellow: '黄色',
  green: '绿色',
  pink: '粉色',
  purple: '紫色',
  cyan: '青色',
  orange: '橙色',
};
