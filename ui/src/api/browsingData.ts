// The built-in browser's history, favorites and site icons.
import { invoke } from './bridge';

export interface VisitEntry {
  id: number;
  env_id: string;
  url: string;
  title: string;
  visit_count: number;
  last_visit: number;
}

/** `inline`: the rest of a known address after what was typed; `did_you_mean`: a typed host corrected. */
export interface AddressHint {
  inline: string | null;
  did_you_mean: string | null;
}

export const FAVORITES_BAR = 'root:bar';
export const OTHER_FAVORITES = 'root:other';

export interface Favorite {
  id: string;
  parent_id: string;
  kind: 'url' | 'folder';
  title: string;
  url: string;
  position: number;
  created_at: number;
  updated_at: number;
}

export interface FavoriteImportReport {
  added_urls: number;
  added_folders: number;
  skipped: number;
  unsupported: number;
  icons: number;
}

export interface FavoriteImported {
  report: FavoriteImportReport;
  all: Favorite[];
}

/** A profile of a browser installed here whose favorites can be imported. */
export interface FavoriteSource {
  browser: string;
  profile: string;
  name: string;
  url_count: number;
}

export interface FaviconPayload {
  tab_id: number;
  host: string | null;
  site: string | null;
  /** A `data:` address. */
  icon: string | null;
  saved: boolean;
}

export const browsingHistory = {
  list: (query: string, offset: number, limit: number) =>
    invoke<VisitEntry[]>('browser_history_list', { query, offset, limit }),
  suggest: (query: string, limit?: number) => invoke<VisitEntry[]>('browser_history_suggest', { query, limit }),
  hint: (query: string, extraHosts: string[]) => invoke<AddressHint>('browser_address_hint', { query, extraHosts }),
  removeUrl: (url: string) => invoke('browser_history_delete_url', { url }),
  remove: (ids: number[]) => invoke('browser_history_delete', { ids }),
  clear: () => invoke('browser_history_clear'),
};

export const favorites = {
  list: () => invoke<Favorite[]>('browser_fav_list'),
  addUrl: (parentId: string, title: string, url: string) =>
    invoke<{ item: Favorite; all: Favorite[] }>('browser_fav_add_url', { parentId, title, url }),
  addFolder: (parentId: string, title: string) =>
    invoke<{ item: Favorite; all: Favorite[] }>('browser_fav_add_folder', { parentId, title }),
  /** `url` is ignored for folders. */
  update: (id: string, title: string, url: string) => invoke<Favorite[]>('browser_fav_update', { id, title, url }),
  move: (id: string, parentId: string, index: number) =>
    invoke<Favorite[]>('browser_fav_move', { id, parentId, index }),
  remove: (id: string) => invoke<Favorite[]>('browser_fav_remove', { id }),
  exportHtml: (path: string, barTitle: string) => invoke<number>('browser_fav_export_html', { path, barTitle }),
  importHtml: (path: string) => invoke<FavoriteImported>('browser_fav_import_html', { path }),
  sources: () => invoke<FavoriteSource[]>('browser_fav_sources'),
  importSource: (browser: string, profile: string) =>
    invoke<FavoriteImported>('browser_fav_import_source', { browser, profile }),
  /** Host or site key to a `data:` address. */
  icons: () => invoke<Record<string, string>>('browser_fav_icons'),
  fillIcons: () => invoke<number>('browser_fav_fill_icons'),
};

/** A site of the vault's stored web passwords, for the new-tab page. */
export interface SiteBookmark {
  domain: string;
  open_url: string;
  account_count: number;
  names: string[];
  folder_ids: string[];
  credential_ids: string[];
}

export interface BookmarksData {
  folders: { id: string; name: string; parent_id: string | null; sort_order: number }[];
  sites: SiteBookmark[];
}

export const credentialSites = {
  list: () => invoke<BookmarksData>('browser_bookmarks'),
};

export const siteIcons = {
  live: (ids: number[]) => invoke<FaviconPayload[]>('browser_live_favicons', { ids }),
};
