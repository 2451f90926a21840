/** Single files encrypted in place, their ledger and the recovery key that opens them without the vault. */
import { invoke } from './bridge';

export interface LockedFile {
  id: string;
  cipherPath: string;
  originalName: string;
  parentDir: string;
  sizeBytes: number;
  formatVersion: number;
  state: 'encrypted' | 'decrypted';
  createdAt: string;
  currentPath: string;
  missing: boolean;
}

export interface FileLockStatus {
  recoveryExported: boolean;
  fileCount: number;
}

export interface FileLockProgress {
  phase: 'encrypt';
  done: number;
  total: number;
  current: string;
}

export const fileLock = {
  status: () => invoke<FileLockStatus>('file_lock_status'),
  /** A new key each time; only the newest opens the recovery file. */
  setupRecovery: () => invoke<string>('file_lock_setup_recovery'),
  confirmRecovery: () => invoke('file_lock_confirm_recovery'),
  list: () => invoke<LockedFile[]>('file_lock_list'),
  encrypt: (paths: string[]) => invoke<LockedFile[]>('file_lock_encrypt', { paths }),
  decrypt: (id: string) => invoke<string>('file_lock_decrypt', { id }),
  decryptPath: (path: string) => invoke<string>('file_lock_decrypt_path', { path }),
  reencrypt: (id: string) => invoke<LockedFile>('file_lock_reencrypt', { id }),
  open: (id: string) => invoke('file_lock_open', { id }),
  forget: (id: string) => invoke('file_lock_forget', { id }),
  recover: (recoveryKey: string, cipherPath: string, destPath: string | null) =>
    invoke<number>('file_lock_recover', { recoveryKey, cipherPath, destPath }),
};
