import { invoke } from './bridge';

/** Only complete samples can be compared: the others count too little. */
export type SampleStatus = 'complete' | 'truncated' | 'partial' | 'failed';

export interface SizeSample {
  id: number;
  sizeBytes: number;
  fileCount: number;
  skippedCount: number;
  status: SampleStatus;
  finishedAt: number;
}

export interface WatchedDir {
  id: string;
  displayPath: string;
  label: string;
  enabled: boolean;
  latest: SizeSample | null;
  /** The newest complete sample that is at least a week old. */
  baseline: SizeSample | null;
}

export interface DirCandidate {
  path: string;
  label: string;
  entryCount: number;
  recommended: boolean;
  reason: 'payload' | 'active' | 'stale' | 'sparse';
}

export interface GrowthFinding {
  dirId: string;
  label: string;
  currentBytes: number;
  baselineBytes: number;
  ratio: number;
  windowDays: number;
}

export interface ProcessTraffic {
  pid: number;
  /** Distinct remote endpoints, of which `remoteAddrs` names the first few. */
  publicConnections: number;
  remoteAddrs: string[];
  /** Since the previous look. */
  ioDelta: { readBytes: number; writeBytes: number; elapsedMs: number } | null;
  coversIpv6: boolean;
  coversUdp: boolean;
}

export type Redaction = 'none' | 'user' | 'path' | 'full';

/** Shown to the person, then saved as it came. */
export type Evidence = Record<string, unknown>;

export const sentry = {
  dirs: () => invoke<WatchedDir[]>('sentry_list_dirs'),
  add: (path: string) => invoke<WatchedDir>('sentry_add_dir', { path }),
  remove: (id: string) => invoke<boolean>('sentry_remove_dir', { id }),
  setEnabled: (id: string, enabled: boolean) => invoke<boolean>('sentry_set_dir_enabled', { id, enabled }),
  /** Newest first. */
  history: (dirId: string, limit: number) => invoke<SizeSample[]>('sentry_dir_history', { dirId, limit }),
  discover: () => invoke<DirCandidate[]>('sentry_discover'),
  /** False, at once, if a scan is running already. */
  scan: () => invoke<boolean>('sentry_scan_now'),
  isScanning: () => invoke<boolean>('sentry_is_scanning'),
  findings: () => invoke<GrowthFinding[]>('sentry_findings'),
  traffic: () => invoke<ProcessTraffic[]>('sentry_net_summary'),
  evidence: (redaction: Redaction) => invoke<Evidence>('sentry_evidence', { redaction }),
  saveEvidence: (path: string, snapshot: Evidence) => invoke('sentry_save_evidence', { path, snapshot }),
};
