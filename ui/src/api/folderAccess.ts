/** Who may open the files of a mounted folder, who did, and who holds it now. */
import { invoke } from './bridge';
import type { ExcludeRule, LockedFolder } from './folderLock';

export type RuleAction = 'allow' | 'deny';

/** Names a program by the real path of its executable; `folderId` null is a rule of every folder. */
export interface ProcessRule {
  id: number;
  folderId: string | null;
  kind: 'exe_path' | 'signer';
  pattern: string;
  action: RuleAction;
  enabled: boolean;
  note: string | null;
}

export interface RuleTemplate {
  pattern: string;
  label: string;
  group: string;
}

export type AccessSource = 'open' | 'read' | 'metadata' | 'write' | 'clipboard';

export interface AccessRecord {
  id: number;
  folderId: string;
  exe: string;
  path: string;
  pid: number;
  openCount: number;
  source: AccessSource;
  firstAt: string;
  lastAt: string;
}

export interface DenialRecord {
  id: number;
  folderId: string;
  exe: string;
  pid: number;
  path: string;
  reason: string;
  hitCount: number;
  firstAt: string;
  lastAt: string;
}

export interface AccessAuditHealth {
  enabled: boolean;
  collectorRunning: boolean;
  unlockedFolders: number;
  totalFolders: number;
  droppedEvents: number;
}

export interface Occupant {
  name: string;
  pid: number | null;
  isExplorerWindow: boolean;
}

export interface OccupancyReport {
  occupants: Occupant[];
  closableExplorerWindows: number;
}

export interface DeniedEvent {
  folderId: string;
  exe: string;
  path: string;
  reason: string;
  hitCount: number;
}

export interface AccessBurstEvent {
  exe: string;
  count: number;
  samples: string[];
  kind: 'bulk' | 'git_objects' | 'canary';
}

/** Files of mounted folders that a program put on the clipboard; `exe` is empty when it can't be told. */
export interface ClipboardCopyEvent {
  files: string[];
  count: number;
  exe: string;
}

export const folderAccess = {
  rules: (folderId: string) => invoke<ProcessRule[]>('folder_lock_rules_list', { folderId }),
  addRule: (folderId: string | null, pattern: string, action: RuleAction) =>
    invoke<number>('folder_lock_rule_add', { folderId, kind: 'exe_path', pattern, action, note: null }),
  removeRule: (id: number) => invoke<boolean>('folder_lock_rule_remove', { id }),
  templates: () => invoke<RuleTemplate[]>('folder_lock_rule_templates'),
  /** The first switch to an allow-list also lets in the user's own shell and file manager. */
  updatePolicy: (folder: LockedFolder, policyMode: 'off' | 'allowlist', scene: 'documents' | 'code') =>
    invoke<LockedFolder>('folder_lock_update_policy', {
      id: folder.id,
      policyMode,
      excludeRules: folder.excludeRules as ExcludeRule[],
      decoyEnabled: folder.decoyEnabled,
      scene,
    }),
  accesses: (folderId: string | null) => invoke<AccessRecord[]>('folder_lock_accesses_list', { folderId }),
  clearAccesses: (folderId: string | null) => invoke<number>('folder_lock_accesses_clear', { folderId }),
  denials: (folderId: string | null) => invoke<DenialRecord[]>('folder_lock_denials_list', { folderId }),
  clearDenials: (folderId: string | null) => invoke<number>('folder_lock_denials_clear', { folderId }),
  setAccessAudit: (enabled: boolean) => invoke('folder_lock_set_access_audit', { enabled }),
  /** Files of mounted folders copied to the clipboard are recorded, and warned of. */
  setClipboardWatch: (enabled: boolean) => invoke('folder_lock_set_clipboard_watch', { enabled }),
  auditHealth: () => invoke<AccessAuditHealth>('folder_lock_audit_health'),
  occupancy: (id: string) => invoke<OccupancyReport>('folder_lock_detect_occupancy', { id }),
  /** Waits up to five seconds for the folder to be let go: [windows closed, free]. */
  waitUntilFree: (id: string) => invoke<[number, boolean]>('folder_lock_close_explorer_windows', { id }),
  openInFileManager: (id: string) => invoke('folder_lock_open_in_explorer', { id }),
};
