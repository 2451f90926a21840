import { invoke } from './bridge';

/** The texts of the reader's toolbar, in the interface's language. */
export interface ReaderLabels {
  smaller: string;
  larger: string;
  light: string;
  sepia: string;
  dark: string;
  exit: string;
}

export interface DefaultBrowserStatus {
  supported: boolean;
  registered: boolean;
  is_default: boolean;
}

export const READER_LABELS: ReaderLabels = {
  smaller: '缩小字号',
  larger: '放大字号',
  light: '白色',
  sepia: '米黄',
  dark: '深色',
  exit: '退出阅读模式',
};

/** The language that pages are translated into: the interface's own. */
export const TRANSLATION_TARGET = '简体中文';

export const reading = {
  /** The reader view of the tab's page, on or off again. */
  toggleReader: (id: number, dark: boolean) => invoke('browser_reader_toggle', { id, labels: READER_LABELS, dark }),
  /** Translated into the target, or back to the page's own words. */
  toggleTranslation: (id: number, target: string = TRANSLATION_TARGET) =>
    invoke('browser_translate_toggle', { id, target }),
  /** At most six; empty while suggestions are off. */
  suggest: (query: string) => invoke<string[]>('browser_search_suggest', { query }),
};

export const defaultBrowser = {
  status: () => invoke<DefaultBrowserStatus>('default_browser_status'),
  register: () => invoke<DefaultBrowserStatus>('default_browser_register'),
  unregister: () => invoke<DefaultBrowserStatus>('default_browser_unregister'),
  openSettings: () => invoke('default_browser_open_settings'),
};
