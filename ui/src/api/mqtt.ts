/** The MQTT cache: standing subscriptions and aliases of broker credentials, the latest values and the history. */
import { invoke } from './bridge';

export interface MqttSubscription {
  id: string;
  credential_id: string;
  topic_filter: string;
  qos: number;
  keep_history: boolean;
  /** Rows kept per topic; 0 or less keeps every row. */
  history_limit: number;
  enabled: boolean;
  created_at: number;
  updated_at: number;
}

export interface CreateSubscriptionInput {
  credential_id: string;
  topic_filter: string;
  qos?: number;
  keep_history?: boolean;
  history_limit?: number;
}

/** What is left out stays as it is. */
export type UpdateSubscriptionInput = Partial<
  Pick<MqttSubscription, 'topic_filter' | 'qos' | 'keep_history' | 'history_limit' | 'enabled'>
>;

export interface MqttTopicAlias {
  id: string;
  credential_id: string;
  /** A topic, or a filter with + or #. */
  topic_pattern: string;
  alias: string;
  unit: string | null;
  device_group: string | null;
  /** Null follows the subscriptions. */
  keep_history: boolean | null;
  history_limit: number | null;
  created_at: number;
  updated_at: number;
}

export interface CreateAliasInput {
  credential_id: string;
  topic_pattern: string;
  alias: string;
  unit?: string | null;
  device_group?: string | null;
  keep_history?: boolean | null;
  history_limit?: number | null;
}

/** What is left out stays as it is; a history rule given as null follows the subscriptions again. */
export type UpdateAliasInput = Partial<
  Pick<MqttTopicAlias, 'topic_pattern' | 'alias' | 'unit' | 'device_group' | 'keep_history' | 'history_limit'>
>;

export interface BatchAliasReport {
  created: number;
  skipped_existing: number;
  skipped_invalid: number;
}

export interface MqttLatest {
  credential_id: string;
  topic: string;
  /** Null when the payload is binary, or too long to keep as text. */
  payload: string | null;
  is_binary: boolean;
  payload_bytes: number;
  qos: number;
  retain: boolean;
  received_at: number;
}

export interface MqttMessage extends MqttLatest {
  id: number;
}

/** A message as the live view shows it: its text cut to 512 bytes. */
export interface RecentMessage extends MqttLatest {
  seq: number;
}

export type BrokerConnState = 'idle' | 'connecting' | 'connected' | 'reconnecting' | 'failed';

export interface MqttBrokerStatus {
  credential_id: string;
  credential_name: string;
  state: BrokerConnState;
  /** The wait before the next attempt, after a failure. */
  retry_in_secs: number | null;
  last_error: string | null;
  subscription_count: number;
  topic_count: number;
}

export interface MqttRuntimeStats {
  received_total: number;
  /** Over the last ten seconds. */
  rate_per_sec: number;
  /** Messages that the cache could not keep up with. */
  dropped_total: number;
  topic_count: number;
  history_count: number;
  history_bytes: number;
}

export const mqtt = {
  subscriptions: () => invoke<MqttSubscription[]>('mqtt_list_subscriptions'),
  subscribe: (input: CreateSubscriptionInput) => invoke<MqttSubscription>('mqtt_create_subscription', { input }),
  updateSubscription: (id: string, input: UpdateSubscriptionInput) =>
    invoke<boolean>('mqtt_update_subscription', { id, input }),
  deleteSubscription: (id: string) => invoke<boolean>('mqtt_delete_subscription', { id }),

  aliases: () => invoke<MqttTopicAlias[]>('mqtt_list_aliases'),
  createAlias: (input: CreateAliasInput) => invoke<MqttTopicAlias>('mqtt_create_alias', { input }),
  createAliases: (inputs: CreateAliasInput[]) => invoke<BatchAliasReport>('mqtt_batch_create_aliases', { inputs }),
  updateAlias: (id: string, input: UpdateAliasInput) => invoke<boolean>('mqtt_update_alias', { id, input }),
  deleteAlias: (id: string) => invoke<boolean>('mqtt_delete_alias', { id }),

  /** One broker's, or every broker's when the id is null. */
  latest: (credentialId: string | null) => invoke<MqttLatest[]>('mqtt_list_latest', { credentialId }),
  /** Newest first; `limit` is 200 when null, and at most 2000. */
  history: (credentialId: string, topicFilter: string, since: number | null, limit: number | null) =>
    invoke<MqttMessage[]>('mqtt_query_history', { credentialId, topicFilter, since, limit }),
  /** Rows of history, and the bytes of their payloads. */
  historyStats: () => invoke<[number, number]>('mqtt_history_stats'),

  brokerStatus: () => invoke<MqttBrokerStatus[]>('mqtt_broker_status'),
  runtimeStats: () => invoke<MqttRuntimeStats>('mqtt_runtime_stats'),
  /** Oldest first: the newest `limit` of those after `after`. */
  recentMessages: (after: number | null, limit: number | null) =>
    invoke<RecentMessage[]>('mqtt_recent_messages', { after, limit }),

  retentionDays: () => invoke<number>('mqtt_get_retention_days'),
  /** 0 keeps history however old. */
  setRetentionDays: (days: number) => invoke('mqtt_set_retention_days', { days }),
  /** Rows trimmed by the topics' limits, and rows older than the retention. */
  cleanupNow: () => invoke<[number, number]>('mqtt_cleanup_now'),
};
