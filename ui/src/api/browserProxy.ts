import { invoke } from './bridge';

export type BrowserProxyMode = 'direct' | 'rules' | 'global' | 'system';
export type ProxyAction = 'direct' | 'proxy';

export interface ProxyRule {
  condition: string;
  action: ProxyAction;
  enabled: boolean;
  note: string | null;
}

/** The routing of the browsing environments that follow the program-wide rules. */
export interface BrowserProxySettings {
  mode: BrowserProxyMode;
  /** The upstream as typed: "http://" may be left out. */
  server: string;
  default_action: ProxyAction;
  rules: ProxyRule[];
}

export interface ProxyOverview {
  mode: BrowserProxyMode;
  running: boolean;
  upstream: string | null;
  upstream_source: 'custom' | 'system' | 'none';
  rule_count: number;
  sub_rule_count: number;
}

export interface SiteProxyStatus {
  site: string;
  host: string;
  mode: BrowserProxyMode;
  /** What the decision wanted. */
  action: ProxyAction;
  /** Where the connection goes: a wanted proxy without an upstream goes nowhere, and shows as direct. */
  route: ProxyAction;
  reason: 'local' | 'mode' | 'temp' | 'rule' | 'subscription' | 'service' | 'default';
  rule: string | null;
  sub_name: string | null;
  temp: ProxyAction | null;
  pinned: ProxyAction | null;
  upstream: string | null;
}

export interface ParsedProxyRules {
  rules: ProxyRule[];
  default_action: ProxyAction | null;
  skipped: { line: number; text: string; reason: string }[];
  proxy_profiles: string[];
  upstream: string | null;
  subscriptions: { name: string; url: string; action: ProxyAction }[];
  warnings: string[];
  source: 'omega-text' | 'omega-backup';
}

export interface ProxySubscription {
  id: string;
  name: string;
  url: string;
  action: ProxyAction;
  enabled: boolean;
  auto_update: boolean;
  last_updated: number | null;
  last_attempt: number | null;
  last_error: string | null;
  rule_count: number;
  exception_count: number;
}

export interface SubscriptionInput {
  name: string;
  url: string;
  action: ProxyAction;
  enabled: boolean;
  auto_update: boolean;
}

export interface RecentConnection {
  host: string;
  site: string;
  route: 'direct' | 'proxy' | 'blocked';
  fell_back: boolean;
  failed: boolean;
  mixed: boolean;
  count: number;
  last_at: number;
}

export interface DirectFailure {
  site: string;
  host: string;
  count: number;
  last_at: number;
  last_error: string;
}

export interface ExitLocation {
  ip: string;
  country: string;
  region: string;
  city: string;
  isp: string;
  asn: string;
  latency_ms: number;
  datacenter: boolean;
}

export interface ExitStatus {
  via: 'direct' | 'proxy' | 'blocked' | 'rules';
  location: ExitLocation | null;
  error: string | null;
  upstream: string | null;
  fell_back: boolean;
  age_secs: number;
  fp_country: string | null;
}

export const browserProxy = {
  settings: () => invoke<BrowserProxySettings>('browser_proxy_get_settings'),
  save: (settings: BrowserProxySettings) => invoke('browser_proxy_save_settings', { settings }),
  setMode: (mode: BrowserProxyMode) => invoke('browser_proxy_set_mode', { mode }),
  overview: () => invoke<ProxyOverview>('browser_proxy_overview'),
  siteStatus: (url: string) => invoke<SiteProxyStatus>('browser_proxy_site_status', { url }),
  /** A null action clears the site's own choice. */
  setSite: (url: string, action: ProxyAction | null, temporary: boolean) =>
    invoke<SiteProxyStatus>('browser_proxy_set_site', { url, action, temporary }),
  parseRules: (text: string) => invoke<ParsedProxyRules>('browser_proxy_parse_rules', { text }),
  exportRules: () => invoke<string>('browser_proxy_export_rules'),
  failures: () => invoke<DirectFailure[]>('browser_proxy_failures'),
  dismissFailure: (site: string) => invoke('browser_proxy_dismiss_failure', { site }),
  recent: (envId: string) => invoke<RecentConnection[]>('browser_proxy_recent', { envId }),
  clearRecent: (envId: string) => invoke('browser_proxy_clear_recent', { envId }),
  subscriptions: () => invoke<ProxySubscription[]>('browser_proxy_sub_list'),
  addSubscription: (input: SubscriptionInput) => invoke<ProxySubscription>('browser_proxy_sub_add', { input }),
  updateSubscription: (id: string, input: SubscriptionInput) =>
    invoke<ProxySubscription>('browser_proxy_sub_update', { id, input }),
  removeSubscription: (id: string) => invoke('browser_proxy_sub_remove', { id }),
  refreshSubscription: (id: string) => invoke<ProxySubscription>('browser_proxy_sub_refresh', { id }),
  /** An empty page address asks where the environment leaves without a site in mind. */
  exitStatus: (envId: string, url: string, refresh: boolean) =>
    invoke<ExitStatus>('browser_exit_status', { envId, url, refresh }),
};
