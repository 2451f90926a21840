import { invoke } from './bridge';

// Logins in the built-in browser: the save prompts, the never-save list, the fill of stored logins, generated
// passwords and one-time codes, and the save bubble.

export interface PromptView {
  id: string;
  tab_id: number;
  kind: 'save' | 'update';
  site: string;
  account: string;
  cred_name: string | null;
  signup: boolean;
  insecure: boolean;
  bind_env: string | null;
  expires_in: number;
}

export interface OtpField {
  tab_id: number;
  present: boolean;
  site: string | null;
}

export interface MatchedCredential {
  id: string;
  name: string;
  account: string | null;
  remark: string | null;
  has_totp: boolean;
}

export interface SearchedCredential extends MatchedCredential {
  urls: string[];
  matched: boolean;
}

export type FillTarget = 'all' | 'account' | 'password' | 'otp';

export interface FillRequest {
  cred_id: string;
  tab_id: number;
  page_url: string;
  field: FillTarget;
  allow_cross_env?: boolean;
  allow_other_site?: boolean;
  associate?: boolean;
}

export type CharRequirement = 'unknown' | 'require' | 'forbid';

export interface SiteRules {
  min_length: number | null;
  max_length: number | null;
  digits: CharRequirement;
  upper: CharRequirement;
  lower: CharRequirement;
  symbols: CharRequirement;
}

/** The element that the bubble points at, in the window's own pixels. */
export interface Anchor {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** What a credential the vault just made or changed tells the page. */
export interface SavedCredential {
  id: string;
  name: string;
}

export const browserPasswords = {
  prompts: () => invoke<PromptView[]>('browser_pw_prompts'),
  /** Null keeps the captured account. */
  save: (id: string, account: string | null) => invoke<SavedCredential>('browser_pw_save', { id, account }),
  update: (id: string) => invoke<SavedCredential>('browser_pw_update', { id }),
  dismiss: (id: string, never: boolean) => invoke('browser_pw_dismiss', { id, never }),
  neverList: () => invoke<string[]>('browser_pw_never_list'),
  neverRemove: (site: string) => invoke('browser_pw_never_remove', { site }),
  match: (originUrl: string) => invoke<MatchedCredential[]>('browser_match_credentials', { originUrl }),
  search: (originUrl: string, query: string) =>
    invoke<SearchedCredential[]>('browser_search_credentials', { originUrl, query }),
  fill: (credId: string, allowCrossEnv = false) => invoke('browser_fill', { credId, allowCrossEnv }),
  fillTotp: (credId: string, allowCrossEnv = false) => invoke('browser_fill_totp', { credId, allowCrossEnv }),
  fillSelected: (request: FillRequest) => invoke('browser_fill_selected', { request }),
  fillGenerated: (request: { tab_id: number; page_url: string; value: string; field?: 'password' | 'username' }) =>
    invoke('browser_fill_generated', { request }),
  /** Null when the page has no password field. */
  rules: (tabId: number, pageUrl: string) => invoke<SiteRules | null>('browser_password_rules', { tabId, pageUrl }),
};

export const saveBubble = {
  show: (anchor: Anchor, payload: PromptView, activate = true) =>
    invoke('browser_pw_bubble_show', { anchor, payload, activate }),
  present: (height: number) => invoke('browser_pw_bubble_present', { height }),
  hide: () => invoke('browser_pw_bubble_hide'),
  payload: () => invoke<PromptView | null>('browser_pw_bubble_payload'),
};
