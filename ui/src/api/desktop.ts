import { invoke } from './bridge';

export interface LockPolicy {
  idleMinutes: number;
  lockOnHide: boolean;
  lockOnStart: boolean;
  lockOnSystemLock: boolean;
}

export interface LockStatus {
  enabled: boolean;
  locked: boolean;
  hasHint: boolean;
  policy: LockPolicy;
  lockedUntil: number | null;
}

export interface UnlockOutcome {
  ok: boolean;
  lockedUntil: number | null;
  message: string;
}

export const appLock = {
  status: () => invoke<LockStatus>('applock_status'),
  setUp: (password: string, hint: string) => invoke('applock_setup', { password, hint }),
  changePassword: (oldPassword: string, newPassword: string, hint: string) =>
    invoke('applock_change_password', { oldPassword, newPassword, hint }),
  disable: (password: string) => invoke('applock_disable', { password }),
  lock: () => invoke<string[]>('applock_lock'),
  unlock: (password: string) => invoke<UnlockOutcome>('applock_unlock', { password }),
  hint: () => invoke<string>('applock_get_hint'),
  resetViaAccount: () => invoke('applock_reset_via_account'),
  setPolicy: (policy: LockPolicy) => invoke('applock_set_policy', { policy }),
  reportActivity: () => invoke('applock_bump_activity'),
};

export interface RevealStatus {
  unlocked: boolean;
  remainingSecs: number | null;
  helloAvailable: boolean;
  passwordAvailable: boolean;
}

export const revealAuth = {
  status: () => invoke<RevealStatus>('reveal_auth_status'),
  withAccount: () => invoke('reveal_auth_hello'),
  withPassword: (password: string) => invoke<UnlockOutcome>('reveal_auth_password', { password }),
  revoke: () => invoke('reveal_auth_revoke'),
};

export interface ProxySettings {
  mode: string;
  manual_url: string;
  bypass: string;
  system_detected: string | null;
}

export const proxy = {
  get: () => invoke<ProxySettings>('get_proxy_settings'),
  set: (mode: string, manualUrl: string, bypass: string) => invoke('set_proxy_settings', { mode, manualUrl, bypass }),
};

export interface AutostartDiagnosis {
  supported: boolean;
  enabled: boolean;
  taskManagerDisabled: boolean;
  detail: string | null;
  deletedAfterMs: number | null;
}

export const autostart = {
  diagnose: () => invoke<AutostartDiagnosis>('autostart_diagnose'),
  enable: () => invoke<AutostartDiagnosis>('autostart_enable_verified'),
  disable: () => invoke('autostart_disable'),
  repair: () => invoke<AutostartDiagnosis>('autostart_repair'),
};

export interface Notice {
  id: number;
  level: 'info' | 'warn';
  icon: 'ai' | 'approval' | 'lock' | 'unlock' | 'mail' | 'key' | 'warn';
  text: string;
  sub?: string;
  count: number;
}

export const notices = {
  snapshot: () => invoke<Notice[]>('notice_strip_snapshot'),
  hover: (hovered: boolean) => invoke('notice_strip_hover', { hovered }),
  open: (id: number) => invoke('notice_strip_open', { id }),
};

export interface ExternalOpen {
  urls: string[];
  files: string[];
}

export interface ShellRequest {
  verb: string;
  paths: string[];
}

export const launch = {
  pendingLinks: () => invoke<ExternalOpen | null>('external_link_pending'),
  pendingVerb: () => invoke<ShellRequest | null>('shell_pending_verb'),
  windowRequest: () => invoke<ShellRequest | null>('shell_window_request'),
};

export const system = {
  info: () => invoke<{ os: string; arch: string; appVersion: string; dataDir: string }>('get_system_info'),
  /** Facts for a fault report, shown as they come. */
  diagnostics: () => invoke<object>('vault_collect_diagnostics'),
  heartbeat: () => invoke('ui_heartbeat'),
  acknowledgeCloseDialog: () => invoke('close_dialog_ack'),
};
