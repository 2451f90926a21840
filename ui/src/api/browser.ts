import { invoke } from './bridge';

/** One tab as the program keeps it; a blank tab shows our new-tab page and has no page of its own. */
export interface TabInfo {
  id: number;
  env: string;
  window: string;
  url: string;
  title: string;
  loading: boolean;
  pinned: boolean;
  blank: boolean;
  asleep: boolean;
  crashed: string | null;
  unresponsive: boolean;
  audible: boolean;
  muted: boolean;
  can_go_back: boolean;
  can_go_forward: boolean;
  group: number | null;
  readerable: boolean;
  reader: boolean;
  translated: boolean;
  /** The registrable site of the address, which the bar always shows; empty where it has none. */
  site: string;
  /** The last load reached no site: our page stands in for it, and `url` is the address that failed. */
  unreachable: UnreachablePage | null;
}

/** `reason` names the failure, `detail` is its own text. */
export interface UnreachablePage {
  reason: string;
  detail: string;
}

export const GROUP_COLORS = ['grey', 'blue', 'red', 'yellow', 'green', 'pink', 'purple', 'cyan', 'orange'] as const;
export type GroupColor = (typeof GROUP_COLORS)[number];

export interface TabGroup {
  id: number;
  env: string;
  window: string;
  title: string;
  color: GroupColor;
  collapsed: boolean;
}

export interface TempEnvInfo {
  id: string;
  name: string;
}

/** What a browser window shows: its environment, and that environment's strip. */
export interface WindowView {
  label: string;
  env: string;
  active: number | null;
  closed_count: number;
}

export interface TabsSnapshot {
  tabs: TabInfo[];
  current_env: string;
  active: number | null;
  incognito: boolean;
  closed_count: number;
  temp_envs: TempEnvInfo[];
  groups: TabGroup[];
  windows: WindowView[];
}

/** Logical pixels of the window's client area. */
export interface EmbedRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Where this window's tab bar lies, so that a tab dragged in from another window finds its place. */
export interface TabDropArea {
  rect: EmbedRect;
  tabs: { id: number; midpoint: number }[];
}

export type HistoryAction = 'back' | 'forward' | 'reload' | 'stop';

export type NetMode = 'rules' | 'direct' | 'custom';
export type ProxyKind = 'http' | 'socks5';
export type EnvOnFail = 'block' | 'direct';

/** The fingerprint settings of a saved environment; a key left out takes its automatic value. */
export interface Fingerprint {
  /** Language tag; none follows the exit's country. */
  lang?: string;
  /** Time zone name; none follows the exit. */
  tz?: string;
  hw?: number;
  preset?: 'win' | 'mac';
  webrtc?: 'block' | 'allow';
  noise?: 'noise' | 'off';
}

/** What the person sets of a saved environment. */
export interface EnvSettings {
  name: string;
  color: string;
  group_name: string;
  net_mode: NetMode;
  proxy_kind: ProxyKind;
  proxy_host: string;
  proxy_port: number;
  proxy_user: string;
  on_fail: EnvOnFail;
  fingerprint: Fingerprint;
  start_url: string;
  note: string;
}

export interface BrowserEnv extends EnvSettings {
  id: string;
  /** The password itself never leaves the program. */
  has_proxy_pass: boolean;
  sort_order: number;
  created_at: number;
  updated_at: number;
  last_used_at: number | null;
}

export interface BrowserEnvInput extends EnvSettings {
  /** Left out keeps the stored password, "" removes it. */
  proxy_pass?: string;
}

export const browser = {
  snapshot: () => invoke<TabsSnapshot>('browser_tabs_snapshot'),
  /** Without an address the tab shows the new-tab page. */
  newTab: (url?: string) => invoke('browser_tab_new', { url, activate: true }),
  close: (id: number) => invoke('browser_tab_close', { id }),
  activate: (id: number) => invoke('browser_tab_activate', { id }),
  duplicate: (id: number) => invoke<number>('browser_tab_duplicate', { id }),
  reopenClosed: () => invoke<number | null>('browser_tab_reopen_closed'),
  showNewTabPage: () => invoke('browser_show_new_tab_page'),
  /** `to` counts the strip's tabs without the moved one. */
  move: (id: number, to: number) => invoke('browser_tab_move', { id, to }),
  pin: (id: number, pinned: boolean) => invoke('browser_tab_pin', { id, pinned }),
  /** Into `group`, or into a new group when it is left out; answers the group. */
  group: (id: number, group?: number) => invoke<number>('browser_tab_group', { id, group }),
  ungroup: (id: number) => invoke('browser_tab_ungroup', { id }),
  mute: (id: number, muted: boolean) => invoke('browser_tab_mute', { id, muted }),
  dismissUnresponsive: (id: number) => invoke('browser_tab_dismiss_unresponsive', { id }),
  recover: (id: number) => invoke('browser_tab_recover', { id }),
  /** Answers the label of the window that holds the tab afterwards. */
  toNewWindow: (id: number, atCursor: boolean) => invoke<string>('browser_tab_move_to_new_window', { id, atCursor }),
  toWindow: (id: number, window: string, index?: number) => invoke('browser_tab_move_to_window', { id, window, index }),
  /** Null forgets this window's area. */
  setDropArea: (area: TabDropArea | null) => invoke('browser_tab_drop_area', { area }),
  /** A tab dropped outside its strip: the program places it by the cursor and the windows' drop areas. */
  finishDrag: (id: number) => invoke('browser_tab_finish_drag', { id }),
  navigate: (url: string) => invoke('browser_navigate', { url }),
  history: (action: HistoryAction) => invoke('browser_history', { action }),
  setBounds: (rect: EmbedRect) => invoke('browser_set_bounds', { rect }),
  hide: () => invoke('browser_hide'),
  /** Takes the keyboard from the page, for our own bars. */
  focusShell: () => invoke('browser_focus_shell'),
  setFullscreen: (on: boolean) => invoke('browser_set_fullscreen', { on }),
  setIncognito: (on: boolean) => invoke('browser_set_incognito', { on }),
};

export const tabGroups = {
  update: (group: number, change: { title?: string; color?: GroupColor }) =>
    invoke('browser_group_update', { group, ...change }),
  collapse: (group: number, collapsed: boolean) => invoke('browser_group_collapse', { group, collapsed }),
  dissolve: (group: number) => invoke('browser_group_dissolve', { group }),
  close: (group: number) => invoke('browser_group_close', { group }),
  move: (group: number, to: number) => invoke('browser_group_move', { group, to }),
  newTab: (group: number) => invoke('browser_group_new_tab', { group }),
};

export const browserEnvs = {
  list: () => invoke<BrowserEnv[]>('browser_env_list'),
  switchTo: (id: string) => invoke('browser_env_switch', { id }),
  openTemp: () => invoke<string>('browser_env_open_temp'),
  closeTemp: (id: string) => invoke('browser_env_close_temp', { id }),
  /** Without an id a new environment is made. */
  save: (id: string | null, input: BrowserEnvInput) => invoke<BrowserEnv>('browser_env_save', { id, input }),
  remove: (id: string) => invoke('browser_env_delete', { id }),
};

export type SearchEngine = 'bing' | 'google' | 'duckduckgo' | 'baidu';
