/** Credentials on their way into and out of the vault. */
import { invoke } from './bridge';
import type { Credential, CredentialKind } from './vault';

export type DuplicateMode = 'skip_duplicates' | 'rename_duplicates' | 'overwrite_duplicates';

export interface RestoreSummary {
  imported: number;
  skipped: number;
  overwritten: number;
  mail_accounts: number;
  folders_created: number;
  failed: number;
  errors: string[];
}

export const backups = {
  /** Gives the number of credentials. */
  save: (passphrase: string, destPath: string) => invoke<number>('vault_export_backup', { passphrase, destPath }),
  restore: (passphrase: string, srcPath: string, mode: DuplicateMode) =>
    invoke<RestoreSummary>('vault_import_backup', { passphrase, srcPath, mode }),
};

export interface SyncAccount {
  url: string;
  username: string;
  remote_dir: string;
  /** Left blank, the stored one stands. */
  password?: string;
}

export interface SyncConfig extends Omit<SyncAccount, 'password'> {
  has_password: boolean;
  filename: string;
}

export interface RemoteBackup {
  exists: boolean;
  size_bytes: number;
  /** As the server wrote it. */
  last_modified: string | null;
}

export const sync = {
  config: () => invoke<SyncConfig>('vault_sync_get_config'),
  configure: (input: SyncAccount) => invoke<SyncConfig>('vault_sync_set_config', { input }),
  test: (conn: SyncAccount) => invoke('vault_sync_test_connection', { conn }),
  preview: () => invoke<RemoteBackup>('vault_sync_preview'),
  /** Gives the number of bytes. */
  push: (passphrase: string) => invoke<number>('vault_sync_push', { passphrase }),
  pull: (passphrase: string, mode: DuplicateMode) => invoke<RestoreSummary>('vault_sync_pull', { passphrase, mode }),
};

export interface BitwardenPreview {
  encrypted: boolean;
  total_items: number;
  login_count: number;
  secure_note_count: number;
  unsupported_count: number;
  folder_count: number;
}

export interface BitwardenReport {
  imported: number;
  /** Includes `unsupported_skipped`. */
  skipped: number;
  failed: number;
  folders_created: number;
  login_imported: number;
  note_imported: number;
  unsupported_skipped: number;
  warnings: string[];
}

export const bitwarden = {
  preview: (srcPath: string) => invoke<BitwardenPreview>('vault_preview_bitwarden', { srcPath }),
  import: (srcPath: string, mode: DuplicateMode, password?: string) =>
    invoke<BitwardenReport>('vault_import_bitwarden', { srcPath, mode, password }),
};

export interface TokenFile {
  path: string;
  suggested_name: string;
  suggested_kind: CredentialKind;
  value_preview: string;
  size_bytes: number;
}

export interface TokenFileImport {
  path: string;
  name: string;
  kind: CredentialKind;
  delete_after: boolean;
}

export const tokenFiles = {
  scan: () => invoke<TokenFile[]>('vault_scan_credential_files'),
  import: (input: TokenFileImport) => invoke<Credential>('vault_import_credential_file', { input }),
};
