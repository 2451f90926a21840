import { invoke } from './bridge';

export type DownloadState = 'downloading' | 'paused' | 'completed' | 'failed' | 'cancelled';

/** One download of a tab's page. */
export interface DownloadItem {
  id: number;
  tab_id: number;
  env: string;
  url: string;
  site: string;
  name: string;
  path: string;
  /** Null while the server has not said. */
  total: number | null;
  received: number;
  state: DownloadState;
  /** Bytes a second. */
  speed: number;
  started_at: number;
  error: string | null;
  can_resume: boolean;
}

/** The records that changed, and the ids of those that went. */
export interface DownloadsChanged {
  items: DownloadItem[];
  removed: number[];
}

export const downloads = {
  /** Newest first. */
  list: () => invoke<DownloadItem[]>('browser_downloads_list'),
  pause: (id: number) => invoke('browser_download_pause', { id }),
  resume: (id: number) => invoke('browser_download_resume', { id }),
  cancel: (id: number) => invoke('browser_download_cancel', { id }),
  /** Refused for a file that would run when opened. */
  open: (id: number) => invoke('browser_download_open', { id }),
  reveal: (id: number) => invoke('browser_download_reveal', { id }),
  /** Only those that are over go. */
  remove: (ids: number[]) => invoke('browser_download_remove', { ids }),
  clear: () => invoke('browser_downloads_clear'),
};
