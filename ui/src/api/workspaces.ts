/** Git working copies registered in the vault. Pushing takes a forge token from the vault. */
import { invoke } from './bridge';

export interface Workspace {
  id: string;
  name: string;
  path: string;
  default_credential_id: string | null;
  /** Null as well when that credential is gone. */
  default_credential_name: string | null;
  remarks: string | null;
  created_at: number;
  updated_at: number;
  last_used_at: number | null;
}

export interface NewWorkspace {
  name: string;
  path: string;
  default_credential_name?: string | null;
  remarks?: string | null;
}

export interface ScannedRepository {
  path: string;
  name: string;
  /** The workspace that already holds this path. */
  workspace_id: string | null;
}

export interface WorkspaceStatus {
  branch: string;
  porcelain_lines: string[];
  clean: boolean;
}

export interface ChangedFile {
  path: string;
  /** git's letter: M, A, D, R, T, U, or "?" for a file that git doesn't know. */
  status: string;
  additions: number;
  deletions: number;
}

export interface ChangedFiles {
  unstaged: ChangedFile[];
  staged: ChangedFile[];
  untracked: ChangedFile[];
  total_additions: number;
  total_deletions: number;
}

export type DiffMode = 'unstaged' | 'staged' | 'head';

/** Both texts are empty for a binary file. */
export interface FilePair {
  old: string;
  new: string;
  binary: boolean;
}

export interface LogEntry {
  hash: string;
  author: string;
  time: number;
  subject: string;
}

export interface Remote {
  name: string;
  /** Without any password that was written into it. */
  url: string;
  host: string | null;
  owner: string | null;
}

export interface CommitGroup {
  files: string[];
  message: string;
}

export interface CommitOutcome {
  committed: { sha: string; message: string; file_count: number }[];
  /** Why a group failed; the groups after it were not committed. */
  error: string | null;
}

export interface PushTarget {
  remote: string;
  /** None: the workspace's default credential. */
  credential_name?: string | null;
  force?: boolean;
}

export interface PushOutcome {
  results: { remote: string; credential_name: string | null; ok: boolean; message: string }[];
  all_ok: boolean;
}

export const workspaces = {
  list: () => invoke<Workspace[]>('vault_workspace_list'),
  register: (input: NewWorkspace) => invoke<Workspace>('vault_workspace_register', { input }),
  /** Gives the folder's resolved path. */
  init: (path: string) => invoke<string>('vault_workspace_init', { path }),
  /** The working copy itself stays as it is. */
  unregister: (id: string) => invoke<boolean>('vault_workspace_unregister', { id }),
  scan: (roots: string[]) => invoke<ScannedRepository[]>('vault_workspace_scan_roots', { roots }),
  openInFileManager: (id: string) => invoke('vault_workspace_open_in_explorer', { id }),
  /** None clears it. */
  setDefaultCredential: (workspaceId: string, credentialName: string | null) =>
    invoke('vault_workspace_set_default_credential', { workspaceId, credentialName }),
  status: (workspaceId: string) => invoke<WorkspaceStatus>('vault_workspace_status', { workspaceId }),
  changedFiles: (workspace_id: string) =>
    invoke<ChangedFiles>('vault_workspace_changed_files', { input: { workspace_id } }),
  diff: (workspace_id: string, mode: DiffMode, paths: string[]) =>
    invoke<string>('vault_workspace_diff', { input: { workspace_id, mode, stat_only: false, paths } }),
  /** The file as the last commit holds it, and as it is now. */
  filePair: (workspace_id: string, path: string) =>
    invoke<FilePair>('vault_workspace_file_pair', { input: { workspace_id, path, base: null } }),
  /** Only inside the working copy, and never into its .git. */
  writeFile: (workspace_id: string, path: string, content: string) =>
    invoke('vault_workspace_write_file', { input: { workspace_id, path, content } }),
  log: (workspace_id: string, limit: number) =>
    invoke<LogEntry[]>('vault_workspace_log', { input: { workspace_id, limit } }),
  remotes: (workspaceId: string) => invoke<Remote[]>('vault_workspace_remotes', { workspaceId }),
  commit: (workspace_id: string, groups: CommitGroup[]) =>
    invoke<CommitOutcome>('vault_workspace_commit_groups', { input: { workspace_id, groups } }),
  push: (workspace_id: string, targets: PushTarget[], branch: string | null) =>
    invoke<PushOutcome>('vault_workspace_push', { input: { workspace_id, branch, targets } }),
};
