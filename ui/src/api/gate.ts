import { invoke } from './bridge';
import type { CredentialKind } from './vault';

export interface HttpTemplate {
  method: string;
  url: string;
  headers?: Record<string, string>;
  body_template?: string | null;
  redact_paths?: string[];
  secret_ref: string;
  allowed_env?: string[];
}

export interface CapabilityInput {
  name: string;
  kind: 'builtin' | 'http_template' | 'script';
  description: string;
  input_schema: string;
  config: HttpTemplate | null;
  secret_refs: string[];
  enabled: boolean;
  require_confirm: boolean;
}

export interface Capability extends CapabilityInput {
  id: string;
  is_builtin: boolean;
  user_pinned: boolean;
}

export type Tier = 'ask' | 'notify' | 'quiet';

export interface CapabilityMeta {
  name: string;
  group: string;
  required_credential_kind: CredentialKind | null;
  tier: Tier;
  escalates: boolean;
}

export const capabilities = {
  list: () => invoke<Capability[]>('vault_list_capabilities'),
  meta: () => invoke<CapabilityMeta[]>('vault_capability_meta'),
  create: (input: CapabilityInput) => invoke<Capability>('vault_create_capability', { input }),
  update: (id: string, input: CapabilityInput) => invoke<Capability>('vault_update_capability', { id, input }),
  test: (spec: CapabilityInput, testInput: object) =>
    invoke<{ text: string }>('vault_test_capability', { spec, testInput }),
  toggle: (id: string, enabled: boolean) => invoke('vault_toggle_capability', { id, enabled }),
  unpin: (id: string) => invoke('vault_unpin_capability', { id }),
  remove: (id: string) => invoke<boolean>('vault_delete_capability', { id }),
};

export const killSwitch = {
  isOn: () => invoke<boolean>('vault_ai_is_disabled'),
  set: (disabled: boolean) => invoke('vault_ai_set_disabled', { disabled }),
};

export type Risk = 'high' | 'medium' | 'low';

export interface ApprovalRequest {
  request_id: string;
  capability_name: string;
  capability_description: string;
  caller: string | null;
  args_preview: string;
  action_summary?: {
    verb: string;
    risk: Risk;
    consequence?: string;
    target: string;
    facts: { label: string; value: string }[];
  };
  timeout_secs: number;
  batch_id?: string;
  exemptible: boolean;
  exempt_scope?: string;
  batch_items?: { method: string; url: string; body?: string }[];
}

export type Decision =
  'approve' | 'approve_session' | 'deny' | { approve_timed: { minutes: number; max_uses?: number } };

export const approvals = {
  get: (requestId: string) => invoke<ApprovalRequest>('vault_approval_get_pending', { requestId }),
  resolve: (requestId: string, decision: Decision) => invoke('vault_approval_resolve', { requestId, decision }),
  resolveBatch: (batchId: string, decision: Decision) =>
    invoke<number>('vault_approval_resolve_batch', { batchId, decision }),
  count: () => invoke<number>('vault_approval_pending_count'),
  focus: () => invoke<boolean>('vault_approval_focus_pending'),
};

export interface Exemption {
  key: string;
  capability: string;
  label: string;
  expires_in_secs: number | null;
  remaining_uses: number | null;
}

export const exemptions = {
  list: () => invoke<Exemption[]>('vault_approval_list_session_exempt'),
  revoke: (key: string) => invoke<boolean>('vault_approval_revoke_exempt', { key }),
  clear: () => invoke('vault_approval_clear_session_exempt'),
};

export type AuditStatus = 'success' | 'error' | 'rejected';

export interface AuditRow {
  id: string;
  capability_name: string;
  credential_names: string[];
  caller: string | null;
  token_name: string | null;
  caller_ip: string | null;
  input_summary: unknown;
  actual_command: string | null;
  response_summary: string | null;
  status: AuditStatus;
  error_message: string | null;
  duration_ms: number;
  created_at: number;
  via_temp: boolean;
}

export interface AuditFilter {
  capability_name?: string;
  status?: AuditStatus;
  start_at?: number;
  end_at?: number;
  keyword?: string;
  limit?: number;
  offset?: number;
}

export interface Bucket {
  key: string;
  count: number;
}

export interface AuditStats extends Record<AuditStatus, number> {
  total: number;
  avg_duration_ms: number | null;
  top_capabilities: Bucket[];
  top_callers: Bucket[];
  top_credentials: Bucket[];
}

export const audit = {
  list: (filter: AuditFilter) => invoke<AuditRow[]>('vault_list_audit_logs', { filter }),
  stats: (startAt?: number, endAt?: number) => invoke<AuditStats>('vault_audit_stats', { startAt, endAt }),
  export: (format: 'csv' | 'json', filter: AuditFilter, destPath: string) =>
    invoke<{ bytes: number; rows: number; truncated: boolean }>(
      format === 'csv' ? 'vault_export_audit_csv' : 'vault_export_audit_json',
      { filter, destPath },
    ),
};

export const auditRetention = {
  /** Zero days or fewer keeps every row. */
  get: () => invoke<{ days: number; default_days: number }>('vault_get_audit_retention'),
  set: (days: number) => invoke('vault_set_audit_retention', { days }),
  /** Gives the number of rows deleted. */
  purge: () => invoke<number>('vault_purge_old_audit'),
};
