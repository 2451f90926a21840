/** Archives, listed, extracted and made by the system's bsdtar. */
import { invoke } from './bridge';

export interface ArchiveSupport {
  tool: string | null;
  version: string | null;
  read: string[];
  write: string[];
}

export interface ExtractPlan {
  dest: string;
  /** The extraction makes a new folder. */
  createdFolder: boolean;
}

export interface ArchiveProgress {
  token: string | null;
  phase: 'extract' | 'compress';
  doneBytes: number;
  totalBytes: number;
  doneEntries: number;
  totalEntries: number;
  current: string | null;
  bytesPerSec: number;
  etaSecs: number | null;
  elapsedMs: number;
  archiveBytes: number;
}

export const archives = {
  support: () => invoke<ArchiveSupport>('archive_support'),
  /** A listing reads the whole archive; `cancel` with its token stops it. */
  list: (path: string, token?: string) => invoke<string[]>('archive_list', { path, token }),
  planExtract: (path: string, token?: string) => invoke<ExtractPlan>('archive_plan_extract', { path, token }),
  extractHere: (path: string, token: string) => invoke<ExtractPlan>('archive_extract_here', { path, token }),
  extractTo: (path: string, dest: string, token: string) => invoke<string>('archive_extract_to', { path, dest, token }),
  compress: (paths: string[], format: string, token: string) =>
    invoke<string>('archive_compress', { paths, format, token }),
  compressTo: (paths: string[], dest: string, token: string) =>
    invoke<string>('archive_compress_to', { paths, dest, token }),
  /** Stops the run with this token; false when none runs. The stopped run fails as cancelled and leaves nothing. */
  cancel: (token: string) => invoke<boolean>('archive_cancel', { token }),
};
