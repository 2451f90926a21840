import { invoke } from './bridge';

// What the browser does around each page: permission prompts, zoom, the context menu, snapshots, developer tools,
// tracking prevention and form autofill.

export type PermissionKind =
  | 'geolocation'
  | 'notifications'
  | 'camera'
  | 'microphone'
  | 'display-capture'
  | 'clipboard-read'
  | 'pointer-lock'
  | 'media-key-system'
  | 'storage-access';

/** A site waits for the user's answer. */
export interface PermissionPrompt {
  id: number;
  tab_id: number;
  origin: string;
  host: string;
  kinds: string[];
  /** Whether allowing only this once is offered. */
  once: boolean;
  /** The page would learn this machine's position, not that of the environment's exit. */
  geo_warning: boolean;
}

export type PermissionDecision = 'allow' | 'once' | 'deny' | 'dismiss';

export interface SiteSetting {
  origin: string;
  key: string;
  host: string;
  kind: string;
  allowed: boolean;
}

export interface SiteSettings {
  available: boolean;
  items: SiteSetting[];
}

/** "default" forgets the answer: the site asks again. */
export interface SetItem {
  origin: string;
  kind: string;
  state: 'allow' | 'deny' | 'default';
}

/** The labels of the pages' context menu; "%s" in `searchTemplate` stands for the selected text. */
export interface MenuText {
  openLinkInNewTab: string;
  openImageInNewTab: string;
  search: string;
  goTo: string;
  fill: string;
  fillMore: string;
  searchTemplate: string;
}

export interface FillAccount {
  id: string;
  label: string;
}

export type TrackingLevel = 'none' | 'basic' | 'balanced' | 'strict';

export const pageFeatures = {
  prompts: () => invoke<PermissionPrompt[]>('browser_permission_prompts'),
  respond: (id: number, decision: PermissionDecision) => invoke('browser_permission_respond', { id, decision }),
  /** The stored answers of the calling window's current environment. */
  sitePermissions: () => invoke<SiteSettings>('browser_permission_list'),
  setSitePermissions: (items: SetItem[]) => invoke('browser_permission_set', { items }),
  /** Host (without "www.") to factor, 1 being 100 %. */
  zoomList: () => invoke<Record<string, number>>('browser_zoom_list'),
  /** False when the window has no page. */
  zoomReset: () => invoke<boolean>('browser_zoom_reset'),
  setContextMenu: (text: MenuText) => invoke('browser_set_context_menu', { text }),
  /** An empty list takes the tab's accounts away. */
  setFillAccounts: (tabId: number, accounts: FillAccount[]) => invoke('browser_set_fill_accounts', { tabId, accounts }),
  openDevtools: () => invoke('browser_open_devtools'),
  /** The active page as a PNG data address. */
  snapshot: () => invoke<string>('browser_snapshot'),
  trackingPrevention: () => invoke<TrackingLevel>('browser_get_tracking_prevention'),
  setTrackingPrevention: (level: TrackingLevel) => invoke('browser_set_tracking_prevention', { level }),
  formAutofill: () => invoke<boolean>('browser_get_form_autofill'),
  setFormAutofill: (on: boolean) => invoke('browser_set_form_autofill', { on }),
};

/** The context menu's words, as the pages send them at start. */
export const MENU_TEXT: MenuText = {
  openLinkInNewTab: '在新标签页中打开链接',
  openImageInNewTab: '在新标签页中打开图片',
  search: '搜索',
  goTo: '转到',
  fill: '填充',
  fillMore: '填充其他账号',
  searchTemplate: '搜索“%s”',
};

export const PERMISSION_NAMES: Record<string, string> = {
  geolocation: '位置',
  notifications: '通知',
  camera: '摄像头',
  microphone: '麦克风',
  'display-capture': '屏幕共享',
  'clipboard-read': '读取剪贴板',
  'pointer-lock': '锁定鼠标',
  'media-key-system': '受保护内容',
  'storage-access': '跨站存储',
  popups: '弹出窗口',
};

export function permissionNames(kinds: string[]) {
  return kinds.map((kind) => PERMISSION_NAMES[kind] ?? kind).join('、');
}
