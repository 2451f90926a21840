import { type Call, invoke } from './bridge';

export interface EndpointInfo {
  running: boolean;
  url: string | null;
  restarts: number;
  lastError: string | null;
}

export interface ProbeResult {
  ok: boolean;
  latencyMs?: number;
  protocolVersion?: string;
  toolCount?: number;
  error?: string;
}

export const endpoint = {
  info: () => invoke<EndpointInfo>('vault_mcp_endpoint_info'),
  probe: () => invoke<ProbeResult>('vault_mcp_probe'),
  revealToken: () => invoke<string>('vault_mcp_reveal_token'),
  resetToken: () => invoke<string>('vault_reset_mcp_token'),
};

export interface ClientState {
  integrated: boolean;
  legacyHttp: boolean;
  stale?: 'missing_sidecar' | 'invalid_token';
}

export interface ClientTarget extends ClientState {
  label: string;
  configPath: string;
  isGlobal: boolean;
}

export interface IntegrationPreview {
  entryName: string;
  sidecarPath?: string;
  sidecarReady: boolean;
  cursorPath: string;
  clinePath: string;
  zedPath: string;
}

export type ClientId = 'claude_code' | 'codex' | 'cursor' | 'cline' | 'zed';

/** Where in a client's configuration the entry goes; clients with a single file ignore it. */
export interface EntryPlace {
  configPath?: string;
  projectPath?: string;
}

/** Only Claude Code and Codex are told where; the others have one file each. */
const integration = (verb: 'integrate' | 'disintegrate', client: ClientId, place: EntryPlace): Call => {
  switch (client) {
    case 'claude_code':
      return [`vault_${verb}_claude_code`, { ...place, scope: place.projectPath ? 'project' : 'user' }];
    case 'codex':
      return [`vault_${verb}_codex`, { configPath: place.configPath }];
    default:
      return [`vault_${verb}_${client}`];
  }
};

export const clients = {
  status: () => invoke<Record<'cursor' | 'cline' | 'zed', ClientState>>('vault_mcp_integration_status'),
  preview: () => invoke<IntegrationPreview>('vault_mcp_integration_preview'),
  claudeTargets: () => invoke<ClientTarget[]>('vault_discover_claude_targets'),
  codexTargets: () => invoke<ClientTarget[]>('vault_discover_codex_targets'),
  integrate: (client: ClientId, place: EntryPlace) => invoke<string>(...integration('integrate', client, place)),
  remove: (client: ClientId, place: EntryPlace) =>
    invoke<string | { guidanceError?: string }>(...integration('disintegrate', client, place)),
};

export interface HookStatus {
  script_installed: boolean;
  script_path: string;
  claude_user_registered: boolean;
  guard_installed: boolean;
  guard_path: string;
  guard_registered: boolean;
}

export const hooks = {
  status: () => invoke<HookStatus>('vault_secrets_hook_status'),
  install: () => invoke<HookStatus>('vault_install_secrets_hook'),
  uninstall: () => invoke<HookStatus>('vault_uninstall_secrets_hook'),
};

export type GuidanceClient = 'claude_code' | 'codex' | 'cursor';

export interface GuidanceTarget {
  label: string;
  guidancePath: string;
  state: 'missing' | 'no_block' | 'up_to_date' | 'outdated' | 'unreadable';
  currentContent: string;
}

export const guidance = {
  targets: (kind: GuidanceClient) => invoke<GuidanceTarget[]>('vault_guidance_targets', { kind }),
  suggestion: (kind: GuidanceClient) => invoke<string>('vault_guidance_suggestion', { kind }),
  apply: (kind: GuidanceClient, guidancePath: string, body: string) =>
    invoke<string>('vault_apply_guidance', { kind, guidancePath, body }),
  updateNotice: () =>
    invoke<{ shouldPrompt: boolean; signature: string; outdated: { guidancePath: string }[] }>(
      'vault_guidance_update_notice',
    ),
  dismissNotice: (signature: string) => invoke('vault_dismiss_guidance_notice', { signature }),
};

/** A list that is null restricts nothing. */
export interface TokenScope {
  name: string;
  visible_credential_names: string[] | null;
  allowed_capabilities: string[] | null;
  ip_allowlist: string[] | null;
}

export interface Token extends TokenScope {
  id: string;
  revoked: boolean;
  created_at: number;
  last_used_at: number | null;
}

export const tokens = {
  list: () => invoke<Token[]>('vault_list_mcp_tokens'),
  create: (input: TokenScope) => invoke<{ token: string; info: Token }>('vault_create_mcp_token', { input }),
  revoke: (id: string) => invoke<boolean>('vault_revoke_mcp_token', { id }),
  remove: (id: string) => invoke<boolean>('vault_delete_mcp_token', { id }),
};
