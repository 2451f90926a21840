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

/** The marks that embed, override or isolate a run of text in another direction, or stand for one. */
const DIRECTION_MARKS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** A page's own words (its title, a file name it chose) without the marks that would turn the text around them. */
export const withoutDirectionMarks = (text: string) => text.replace(DIRECTION_MARKS, '').trim();

/**
 * A page's own words for plain text, as in a tooltip: in a run of their own direction between a first-strong isolate
 * and its end, so that the address beside them reads as itself.
 */
export const isolatedText = (text: string) => `\u2068${withoutDirectionMarks(text)}\u2069`;
