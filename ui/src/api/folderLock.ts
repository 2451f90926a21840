/**
 * Encrypted folders: a locked folder's files live only in the sealed volume beside it. In archive mode unlocking
 * decrypts them back; in mount mode the volume is mounted at the folder's path while it is unlocked.
 */
import { invoke } from './bridge';

export type LockMode = 'mount' | 'archive';
export type LockedFolderState = 'pending' | 'locked' | 'unlocked' | 'processing' | 'error';
export type VolumePhase = 'scanning' | 'encrypting' | 'decrypting' | 'verifying' | 'finalizing';

/** Leaves out, at any depth, each folder of that name (letter case aside). */
export interface ExcludeRule {
  pattern: string;
  enabled: boolean;
}

export interface LockedFolder {
  id: string;
  displayName: string;
  mountPoint: string;
  cipherRoot: string;
  mode: LockMode;
  formatVersion: number;
  state: LockedFolderState;
  policyMode: 'off' | 'allowlist';
  excludeRules: ExcludeRule[];
  decoyEnabled: boolean;
  sizeBytes: number;
  fileCount: number;
  recoveryExportedAt: string | null;
  lastUnlockedAt: string | null;
  createdAt: string;
  updatedAt: string;
  /** What the volume's quarantine holds, when it holds anything: what a start after a crash or a power loss could not
   * apply, and what repairs moved aside. */
  quarantine?: { files: number; bytes: number };
}

export interface LockPreview {
  fileCount: number;
  sizeBytes: number;
  excluded: { relPath: string; fileCount: number; sizeBytes: number }[];
  eligible: boolean;
  reason: string | null;
}

export interface CreateLockInput {
  path: string;
  displayName?: string | null;
  mode: LockMode;
  excludeRules: ExcludeRule[];
  decoyEnabled: boolean;
}

/** The recovery key comes only until its saving has been confirmed once. */
export interface CreateLockResult {
  folder: LockedFolder;
  recoveryKey: string | null;
}

export interface VerifyReport {
  folderId: string;
  checkedFiles: number;
  corrupted: string[];
  orphans: string[];
  missing: string[];
  healthy: boolean;
}

export interface RepairReport {
  folderId: string;
  checkedFiles: number;
  droppedMissing: string[];
  quarantinedCorrupted: string[];
  quarantinedOrphans: string[];
  quarantineDir: string | null;
}

export interface BackendStatus {
  archiveAvailable: boolean;
  mountAvailable: boolean;
  driverVersion: string | null;
  message: string;
  mountSupportedOnPlatform: boolean;
}

export interface FolderLockSettings {
  lockOnUsb: boolean;
  autoMount: boolean;
  idleLockMinutes: number;
  accessAudit: boolean;
  clipboardWatch: boolean;
  canary: boolean;
}

export interface FolderLockProgress {
  id: string;
  phase: VolumePhase;
  current: number;
  total: number;
  currentFile: string;
}

export const folderLock = {
  list: () => invoke<LockedFolder[]>('folder_lock_list'),
  backendStatus: () => invoke<BackendStatus>('folder_lock_backend_status'),
  defaultExcludes: () => invoke<ExcludeRule[]>('folder_lock_default_excludes'),
  preview: (path: string, excludeRules: ExcludeRule[]) =>
    invoke<LockPreview>('folder_lock_preview', { path, excludeRules }),
  create: (input: CreateLockInput) => invoke<CreateLockResult>('folder_lock_create', { input }),
  exportRecoveryFile: (id: string, recoveryKey: string, destPath: string) =>
    invoke('folder_lock_export_recovery_file', { id, recoveryKey, destPath }),
  /** One confirmation serves every folder. */
  confirmRecovery: (id: string) => invoke('folder_lock_confirm_recovery', { id }),
  start: (id: string) => invoke<LockedFolder>('folder_lock_start', { id }),
  resume: (id: string) => invoke<LockedFolder>('folder_lock_resume', { id }),
  unlock: (id: string) => invoke<LockedFolder>('folder_lock_unlock', { id }),
  relock: (id: string) => invoke<LockedFolder>('folder_lock_relock', { id }),
  verify: (id: string) => invoke<VerifyReport>('folder_lock_verify', { id }),
  repair: (id: string) => invoke<RepairReport>('folder_lock_repair', { id }),
  /** Nothing else ever reads what it held. */
  clearQuarantine: (id: string) => invoke<LockedFolder>('folder_lock_clear_quarantine', { id }),
  /** The files go back to `decryptTo`, or to the folder's own place. */
  remove: (id: string, decryptTo: string | null) => invoke('folder_lock_remove', { id, decryptTo }),
  /** Needs nothing but the volume and the recovery key; gives the number of files restored. */
  recover: (cipherRoot: string, recoveryKey: string, decryptTo: string) =>
    invoke<number>('folder_lock_recover', { cipherRoot, recoveryKey, decryptTo }),
  settings: () => invoke<FolderLockSettings>('folder_lock_get_settings'),
  setIdleLockMinutes: (minutes: number) => invoke('folder_lock_set_idle_lock_minutes', { minutes }),
  setLockOnUsb: (enabled: boolean) => invoke('folder_lock_set_lock_on_usb', { enabled }),
  setAutoMount: (enabled: boolean) => invoke('folder_lock_set_auto_mount', { enabled }),
};
