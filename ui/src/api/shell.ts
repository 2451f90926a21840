/** The desktop around the page. Which window may call what is decided by the program, from the window's label. */
import { invoke } from './bridge';

const call = <T = null>(command: string, args?: object) => invoke<T>(`plugin:${command}`, args);

export type Edge = 'NorthWest' | 'North' | 'NorthEast' | 'West' | 'East' | 'SouthWest' | 'South' | 'SouthEast';

/** The window that shows this page. */
export const currentWindow = {
  minimize: () => call('window|minimize'),
  unminimize: () => call('window|unminimize'),
  toggleMaximize: () => call('window|toggle_maximize'),
  isMaximized: () => call<boolean>('window|is_maximized'),
  /** For the main window this follows the `closeBehavior` setting. */
  close: () => call('window|close'),
  hide: () => call('window|hide'),
  show: () => call('window|show'),
  setFocus: () => call('window|set_focus'),
  setAlwaysOnTop: (value: boolean) => call('window|set_always_on_top', { value }),
  setSize: (width: number, height: number) => call('window|set_size', { width, height }),
  /** Both are to be called while the primary button is held. */
  startDragging: () => call('window|start_dragging'),
  startResizeDragging: (edge: Edge) => call('window|start_resize_dragging', { edge }),
};

export interface FileDialogOptions {
  title?: string;
  defaultPath?: string;
  /** Extensions are written without their dot. */
  filters?: { name: string; extensions: string[] }[];
}

const open = (options: FileDialogOptions & { directory?: boolean; multiple?: boolean }) =>
  call<string[]>('dialog|open', { options });

/** Cancelling gives null, or an empty list. */
export const dialog = {
  openFile: async (options: FileDialogOptions = {}) => (await open(options))[0] ?? null,
  openFiles: (options: FileDialogOptions = {}) => open({ ...options, multiple: true }),
  openFolder: async (options: FileDialogOptions = {}) => (await open({ ...options, directory: true }))[0] ?? null,
  save: (options: FileDialogOptions = {}) => call<string | null>('dialog|save', { options }),
};

export const opener = {
  /** Only http, https, mailto and tel. */
  openUrl: (url: string) => call('opener|open_url', { url }),
  revealItemInDir: (path: string) => call('opener|reveal_item_in_dir', { path }),
};

/** The interface's own preferences. Every change is announced to all windows as `store://change`. */
export const store = {
  get: <T>(key: string) => call<T | null>('store|get', { key }),
  set: (key: string, value: unknown) => call('store|set', { key, value }),
  delete: (key: string) => call('store|delete', { key }),
  entries: () => call<Record<string, unknown>>('store|entries'),
};

export interface StoreChange {
  key: string;
  value: unknown;
}

export const notification = {
  notify: (title: string, body: string) => call('notification|notify', { title, body }),
};

export const program = {
  exit: (code = 0) => call('process|exit', { code }),
  restart: () => call('process|restart'),
};
