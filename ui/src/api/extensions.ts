import { invoke } from './bridge';

// Browser extensions: a package is inspected into a report first, then installed into the chosen environments.

export type ExtSource = 'chrome_store' | 'edge_store' | 'crx_file' | 'zip_file' | 'folder';
export type ExtSignature = 'verified' | 'unverified' | 'none';
export type ExtRiskLevel = 'low' | 'medium' | 'high' | 'blocked';
export type ExtSeverity = 'info' | 'low' | 'medium' | 'high' | 'critical';

export interface ExtFinding {
  code: string;
  severity: ExtSeverity;
  detail: string | null;
  /** Where it was seen, five at most. */
  files: string[];
}

export interface ExtSecurityReport {
  level: ExtRiskLevel;
  findings: ExtFinding[];
  all_sites: boolean;
  sites: string[];
  domains: string[];
  files_scanned: number;
  truncated: boolean;
}

export interface ExtInput {
  kind: 'store' | 'file' | 'folder';
  /** A detail-page link or an id, a package file, or an unpacked folder. */
  value: string;
}

export interface ExtPreview {
  token: string;
  id: string | null;
  name: string;
  version: string;
  description: string;
  source: ExtSource;
  store_url: string | null;
  signature: ExtSignature;
  report: ExtSecurityReport;
  icon: string | null;
  manifest_version: number;
  installed_version: string | null;
  installed_envs: string[];
}

export interface BrowserExtension {
  id: string;
  runtime_id: string | null;
  name: string;
  version: string;
  description: string;
  source: ExtSource;
  store_url: string | null;
  options_page: string | null;
  popup_page: string | null;
  signature: ExtSignature;
  report: ExtSecurityReport;
  envs: string[];
  icon: string | null;
  installed_at: number;
  updated_at: number;
}

export const extensions = {
  /** Whether the built-in browser's engine can run extensions; they can be installed either way. */
  supported: () => invoke<boolean>('browser_ext_supported'),
  inspect: (input: ExtInput, lang: string) => invoke<ExtPreview>('browser_ext_inspect', { input, lang }),
  cancel: (token: string) => invoke('browser_ext_cancel', { token }),
  install: (token: string, envs: string[], acceptRisk: boolean) =>
    invoke<BrowserExtension>('browser_ext_install', { token, envs, acceptRisk }),
  list: () => invoke<BrowserExtension[]>('browser_ext_list'),
  setEnvs: (id: string, envs: string[]) => invoke<BrowserExtension>('browser_ext_set_envs', { id, envs }),
  uninstall: (id: string) => invoke('browser_ext_uninstall', { id }),
  openPage: (id: string, page: 'options' | 'popup') => invoke('browser_ext_open_page', { id, page }),
};
