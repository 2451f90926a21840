/** Model endpoints of the user's, the built-in chat, and what a model suggests for the vault and the workspaces. */
import { invoke } from './bridge';

export type Protocol = 'anthropic' | 'openai_compatible';

export interface ModelOption {
  value: string;
  label: string;
  contextWindow: number | null;
  maxOutput: number | null;
}

export interface ProviderPreset {
  key: string;
  vendorId: string;
  kind: 'chat';
  groupKey: string;
  groupLabel: string;
  labelKey: string;
  label: string;
  hintKey: string | null;
  hint: string | null;
  baseUrl: string | null;
  model: string;
  models: ModelOption[];
  protocol: Protocol;
  matchHosts: string[];
  extraFields: unknown[];
  defaultExtra: [string, string][];
  /** Where a key is obtained. */
  applyUrl: string | null;
  isLocal: boolean;
  verifiedAt: string | null;
  thinkingOff: object | null;
}

export interface Profile {
  id: string;
  name: string;
  provider: string;
  base_url: string | null;
  model: string;
  is_active: boolean;
  created_at: number;
  context_window: number | null;
  max_output: number | null;
  limits_source: string | null;
}

export interface ProfileInput {
  name: string;
  provider: string;
  base_url?: string | null;
  model: string;
  /** Empty when editing keeps the stored key. */
  api_key?: string | null;
  context_window?: number | null;
  max_output?: number | null;
  limits_source?: string | null;
}

export interface TokenLimits {
  contextWindow: number | null;
  maxOutput: number | null;
  source: string;
}

export type VerifyError =
  | { code: 'auth_failed'; detail: string }
  | { code: 'not_found'; requested_url: string; suggested_url: string | null }
  | { code: 'unreachable'; proxy_hint: boolean }
  | { code: 'malformed'; detail: string };

export interface VerifyOutcome {
  ok: boolean;
  result: {
    latencyMs: number;
    models: string[];
    dropped: number;
    droppedModels: string[];
    modelInList: boolean;
    limits: TokenLimits | null;
  } | null;
  error: VerifyError | null;
  actionable: boolean;
}

export interface ConnectionTest {
  ok: boolean;
  provider: string;
  model: string;
  reply_preview: string;
  input_tokens: number;
  output_tokens: number;
}

export interface Draft {
  provider: string;
  baseUrl?: string | null;
  apiKey?: string | null;
  model?: string | null;
  existingId?: string | null;
}

export interface ImportPreview {
  name: string;
  provider: Protocol;
  raw_provider: string;
  base_url: string | null;
  api_key: string;
  model: string;
  model_fallback: boolean;
}

export interface ImportOutcome {
  ok: boolean;
  profile: ImportPreview | null;
  profiles: ImportPreview[];
  skipped: number;
  bundle: boolean;
  error: { code: string; detail?: string; found?: string | number } | null;
}

export interface ChatMessage {
  role: 'user' | 'assistant';
  content: string;
}

export interface ChatAnswer {
  content: { type: string; text?: string }[];
  stop_reason: string | null;
  model: string;
  input_tokens: number;
  output_tokens: number;
  trimmed_messages: number;
}

export type StreamEvent =
  | { kind: 'start'; stream_id: string; model: string }
  | { kind: 'text_delta'; stream_id: string; block_index: number; text: string }
  | { kind: 'tool_use_start'; stream_id: string; block_index: number; id: string; name: string }
  | { kind: 'tool_use_input_delta'; stream_id: string; block_index: number; partial_json: string }
  | { kind: 'done'; stream_id: string; response: ChatAnswer }
  | { kind: 'error'; stream_id: string; message: string };

export interface ClassifySuggestion {
  cred_id: string;
  name: string;
  domain: string | null;
  current_folder_id: string | null;
  current_folder_name: string | null;
  current_tags: string[];
  suggested_folder: string;
  folder_is_new: boolean;
  suggested_tags: string[];
  reason: string | null;
}

export interface ClassifyPreview {
  suggestions: ClassifySuggestion[];
  model: string;
  total: number;
}

export interface ClassifyAssignment {
  cred_id: string;
  folder_name?: string | null;
  tags?: string[] | null;
}

export interface CommitPlan {
  commits: { files: string[]; message: string; reason: string }[];
  model: string;
  branch: string;
  total_files: number;
  warnings: string[];
}

export const llm = {
  presets: () => invoke<ProviderPreset[]>('llm_list_presets'),
  profiles: () => invoke<Profile[]>('llm_list_profiles'),
  create: (input: ProfileInput, setActive: boolean) => invoke<Profile>('llm_create_profile', { input, setActive }),
  update: (id: string, input: ProfileInput) => invoke<Profile>('llm_update_profile', { id, input }),
  remove: (id: string) => invoke('llm_delete_profile', { id }),
  activate: (id: string | null) => invoke('llm_set_active_profile', { id }),
  /** Asks the user to prove who they are first: the text holds the key. */
  exportProfile: (id: string) => invoke<string>('llm_export_profile_as_quorvel', { id }),
  parseImport: (text: string) => invoke<ImportOutcome>('llm_parse_quorvel', { text }),
  verify: (draft: Draft) => invoke<VerifyOutcome>('llm_verify_endpoint', { ...draft }),
  testDraft: (draft: Draft & { model: string }) => invoke<ConnectionTest>('llm_test_draft', { ...draft }),
  test: (profileId: string | null) => invoke<ConnectionTest>('llm_test_connection', { profileId }),
  /** The answer comes as `vault://llm-stream` events while it is written, and whole at the end. */
  stream: (messages: ChatMessage[], streamId: string, profile_id: string | null) =>
    invoke<ChatAnswer>('llm_chat_stream', { req: { profile_id, messages }, streamId }),
  /** True when a request of that id was running. */
  cancel: (requestId: string) => invoke<boolean>('llm_chat_cancel', { requestId }),
  historyGet: <Value>(key: string) => invoke<Value | null>('llm_history_get', { key }),
  historySet: (key: string, value: unknown) => invoke('llm_history_set', { key, value }),
  historyDelete: (key: string) => invoke('llm_history_delete', { key }),
  classify: (profileId: string | null) => invoke<ClassifyPreview>('vault_ai_classify_preview', { profileId }),
  applyClassification: (assignments: ClassifyAssignment[]) =>
    invoke<{ moved: number; tagged: number; created_folders: number }>('vault_ai_classify_apply', { assignments }),
  planCommits: (workspaceId: string, profileId: string | null) =>
    invoke<CommitPlan>('vault_workspace_ai_commit_plan', { workspaceId, profileId }),
};

/** How a failed endpoint check reads. */
export function verifyErrorText(error: VerifyError): string {
  switch (error.code) {
    case 'auth_failed':
      return `鉴权失败（密钥无效、已过期，或账号 / 地区无权访问）：${error.detail}`;
    case 'not_found':
      return `端点不存在：${error.requested_url}`;
    case 'unreachable':
      return `无法连接到端点${error.proxy_hint ? '（国内访问该站点可能需要代理）' : ''}`;
    case 'malformed':
      return `端点返回了无法解析的内容：${error.detail}`;
  }
}
