import { errorCode, invoke } from './bridge';

export type CredentialKind =
  | 'github_token'
  | 'gitee_token'
  | 'gitcode_token'
  | 'gitlab_token'
  | 'http_api'
  | 'http_auth'
  | 'generic_password'
  | 's3_compatible'
  | 'code_signing'
  | 'maven_central'
  | 'cargo_registry'
  | 'mqtt_broker'
  | 'mail_authcode'
  | 'mail_oauth'
  | 'custom';

/** Times are Unix seconds, here and in every other record. */
export interface Credential {
  id: string;
  name: string;
  kind: CredentialKind;
  account: string | null;
  remark: string | null;
  tags: string[] | null;
  folder_id: string | null;
  allowed_capabilities: string[] | null;
  expires_at: number | null;
  created_at: number;
  updated_at: number;
  last_used_at: number | null;
  use_count: number;
}

export type CredentialDetails = Partial<
  Pick<Credential, 'account' | 'remark' | 'tags' | 'allowed_capabilities' | 'expires_at'>
>;

export interface NewCredential extends CredentialDetails {
  name: string;
  kind: CredentialKind;
  value: string;
  folder_id?: string | null;
}

export interface CredentialChange extends CredentialDetails {
  name?: string;
  value?: string;
  keep_blank_secrets?: boolean;
  clear_secrets?: string[];
}

export interface EditView {
  value: string | null;
  secrets_set: string[];
}

export interface HistoryEntry {
  id: string;
  changed_at: number;
  source: string;
}

export interface ViewerSnapshot {
  locked: boolean;
  hidden_count: number;
  entries: Credential[];
  requests: { reason: string | null; query: string | null; caller: string | null; at: number }[];
}

export interface TestOutcome {
  ok: boolean;
  summary: string;
  latency_ms: number;
  /** The account that the service knows the credential by. */
  login?: string;
}

export interface TotpCode {
  code: string;
  remaining_secs: number;
  period_secs: number;
}

export const credentials = {
  list: () => invoke<Credential[]>('vault_list_credentials'),
  get: (id: string) => invoke<Credential | null>('vault_get_credential', { id }),
  create: (input: NewCredential) => invoke<Credential>('vault_create_credential', { input }),
  update: (id: string, input: CredentialChange) => invoke<Credential>('vault_update_credential', { id, input }),
  remove: (id: string) => invoke<boolean>('vault_delete_credential', { id }),
  editView: (name: string) => invoke<EditView>('vault_credential_edit_view', { name }),
  reveal: (name: string) => invoke<string>('vault_reveal_credential', { name }),
  copySecret: (name: string, path: string) => invoke<unknown>('vault_copy_credential_secret', { name, path }),
  oneTimeCode: (id: string) => invoke<TotpCode>('vault_generate_totp', { id }),
  /** May correct the credential's account. */
  test: (id: string) => invoke<TestOutcome>('vault_test_credential', { id }),
  /** Secrets that a merged value leaves blank come from the credential being edited. */
  testDraft: (kind: CredentialKind, value: string, credentialId?: string) =>
    invoke<TestOutcome>('vault_test_credential_draft', { kind, value, credentialId }),
  expiring: () => invoke<{ expired: Credential[]; expiring_soon: Credential[] }>('vault_check_expiring_credentials'),
  viewerSnapshot: () => invoke<ViewerSnapshot>('credential_viewer_get'),
};

/** A certificate file read for the credential form; nothing is stored. */
export interface P12Import {
  base64: string;
  size: number;
  file_name: string;
}

export const codeSigning = {
  /** Refuses links, folders and files over 512 KiB. */
  readP12: (path: string) => invoke<P12Import>('vault_codesign_read_p12', { path }),
};

/** Keeps the text out of the clipboard's history. */
export const copySecretText = (text: string) => invoke<unknown>('clipboard_write_secret', { text });

export const passwordHistory = {
  list: (credentialId: string) => invoke<HistoryEntry[]>('vault_password_history_list', { credentialId }),
  reveal: (historyId: string) => invoke<string>('vault_password_history_reveal', { historyId }),
  restore: (historyId: string) => invoke('vault_password_history_restore', { historyId }),
};

export interface KeyHealth {
  state: 'healthy' | 'mismatch';
  legacy_rotation_at: number | null;
  affected_folders: string[];
  affected_files: number;
  affected_share_identity: boolean;
  legacy_notice_acked: boolean;
}

export interface RotationSummary {
  credentials: number;
  config_entries: number;
  other_keys: number;
  finish_on_restart: boolean;
}

export const masterKey = {
  health: () => invoke<KeyHealth>('vault_key_health'),
  rotate: () => invoke<RotationSummary>('vault_rotate_master_key'),
  acknowledgeLegacyRotation: (rotationAt: number) => invoke('vault_ack_legacy_rotation_notice', { rotationAt }),
};

type ConfigKey =
  | 'app.start_minimized'
  | 'vault.pwgen_last'
  | 'browser.search_engine'
  | 'browser.homepage'
  | 'browser.home_button'
  // The browser's search suggestions and the model that translates its pages.
  | 'browser.search_suggest'
  | 'browser.translate_engine'
  // Whether a page's download asks where it goes.
  | 'browser.download_ask';

export const config = {
  get: (key: ConfigKey) =>
    invoke<string>('get_config', { key }).catch((error: unknown) => {
      if (errorCode(error) === 'NOT_FOUND') return null;
      throw error;
    }),
  set: (key: ConfigKey, value: string) => invoke('set_config', { key, value }),
};
