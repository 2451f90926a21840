import { invoke } from './bridge';

export type UpdatePhase =
  'idle' | 'checking' | 'available' | 'downloading' | 'paused' | 'verifying' | 'ready' | 'installing' | 'error';

export interface SourceFailure {
  source: string;
  reason: string;
}

export interface UpdateSnapshot {
  phase: UpdatePhase;
  version: string | null;
  body: string | null;
  downloaded: number;
  total: number;
  speed: number;
  source: string | null;
  sourceIndex: number | null;
  notice: string | null;
  error: string | null;
  failures: SourceFailure[];
  restored: boolean;
  /** When the last check ended, in milliseconds since 1970. */
  checkedAt: number | null;
  checkError: string | null;
}

export const updates = {
  check: (autoDownload: boolean) => invoke<UpdateSnapshot>('updater_check', { autoDownload }),
  state: () => invoke<UpdateSnapshot>('updater_state'),
  start: () => invoke<UpdateSnapshot>('updater_start'),
  pause: () => invoke<UpdateSnapshot>('updater_pause'),
  cancel: () => invoke<UpdateSnapshot>('updater_cancel'),
  install: () => invoke<null>('updater_install'),
};
