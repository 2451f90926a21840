/** The desktop around the page. Which window may call what is decided by the program, from the window's label. */
import { invoke } from './bridge';

export type Edge = 'NorthWest' | 'North' | 'NorthEast' | 'West' | 'East' | 'SouthWest' | 'South' | 'SouthEast';

/** The window that shows this page. */
export const currentWindow = {
  minimize: () => invoke('plugin:window|minimize'),
  unminimize: () => invoke('plugin:window|unminimize'),
  toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  /** For the main window this follows the `closeBehavior` setting. */
  close: () => invoke('plugin:window|close'),
  hide: () => invoke('plugin:window|hide'),
  show: () => invoke('plugin:window|show'),
  setFocus: () => invoke('plugin:window|set_focus'),
  setAlwaysOnTop: (value: boolean) => invoke('plugin:window|set_always_on_top', { value }),
  setSize: (width: number, height: number) => invoke('plugin:window|set_size', { width, height }),
  /** Both are to be called while the primary button is held. */
  startDragging: () => invoke('plugin:window|start_dragging'),
  startResizeDragging: (edge: Edge) => invoke('plugin:window|start_resize_dragging', { edge }),
};

export interface FileDialogOptions {
  title?: string;
  defaultPath?: string;
  /** Extensions are written without their dot. */
  filters?: { name: string; extensions: string[] }[];
}

const open = (options: FileDialogOptions & { directory?: boolean; multiple?: boolean }) =>
  invoke<string[]>('plugin:dialog|open', { options });

/** Cancelling gives null, or an empty list. */
export const dialog = {
  openFile: async (options: FileDialogOptions = {}) => (await open(options))[0] ?? null,
  openFiles: (options: FileDialogOptions = {}) => open({ ...options, multiple: true }),
  openFolder: async (options: FileDialogOptions = {}) => (await open({ ...options, directory: true }))[0] ?? null,
  save: (options: FileDialogOptions = {}) => invoke<string | null>('plugin:dialog|save', { options }),
};

export const opener = {
  /** Only http, https, mailto and tel. */
  openUrl: (url: string) => invoke('plugin:opener|open_url', { url }),
  revealItemInDir: (path: string) => invoke('plugin:opener|reveal_item_in_dir', { path }),
};

/** The interface's own preferences. Every change is announced to all windows as `store://change`. */
export const store = {
  get: <T>(key: string) => invoke<T | null>('plugin:store|get', { key }),
  set: (key: string, value: unknown) => invoke('plugin:store|set', { key, value }),
  delete: (key: string) => invoke('plugin:store|delete', { key }),
  entries: () => invoke<Record<string, unknown>>('plugin:store|entries'),
};

export interface StoreChange {
  key: string;
  value: unknown;
}

export const notification = {
  notify: (title: string, body: string) => invoke('plugin:notification|notify', { title, body }),
};

export const program = {
  exit: (code = 0) => invoke('plugin:process|exit', { code }),
  restart: () => invoke('plugin:process|restart'),
};
