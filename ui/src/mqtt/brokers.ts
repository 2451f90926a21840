import { credentials, type MqttLatest, type MqttTopicAlias } from '../api';

/** The broker credentials, by id: the pages name brokers by their credential. */
export async function loadBrokers() {
  const rows = await credentials.list();
  return new Map(rows.filter((row) => row.kind === 'mqtt_broker').map((row) => [row.id, row.name]));
}

export const brokerOptions = (brokers: Map<string, string>) =>
  [...brokers].map(([value, label]) => ({ value, label })).sort((a, b) => a.label.localeCompare(b.label));

function matches(filter: string, topic: string) {
  const wanted = filter.split('/');
  const levels = topic.split('/');
  for (let at = 0; at < wanted.length; at++) {
    if (wanted[at] === '#') return at === wanted.length - 1;
    if (at === levels.length) return false;
    if (wanted[at] !== '+' && wanted[at] !== levels[at]) return false;
  }
  return wanted.length === levels.length;
}

/** The alias that names a topic: its exact one, else the longest wildcard pattern that matches. */
export function aliasOf(
  aliases: MqttTopicAlias[],
  { credential_id, topic }: Pick<MqttLatest, 'credential_id' | 'topic'>,
) {
  let found: MqttTopicAlias | undefined;
  for (const alias of aliases) {
    if (alias.credential_id !== credential_id) continue;
    if (alias.topic_pattern === topic) return alias;
    const wildcard = /[+#]/.test(alias.topic_pattern);
    if (
      wildcard &&
      matches(alias.topic_pattern, topic) &&
      alias.topic_pattern.length > (found?.topic_pattern.length ?? -1)
    )
      found = alias;
  }
  return found;
}

/** An alias as the pages name a device: with its unit, where it has one. */
export const aliasLabel = ({ alias, unit }: MqttTopicAlias) => (unit ? `${alias}（${unit}）` : alias);

/** What a cached payload shows: its text, or why there is none. */
export function payloadText({ payload, is_binary, payload_bytes }: MqttLatest) {
  if (payload !== null) return payload;
  return is_binary ? `(二进制 ${payload_bytes} 字节)` : `(超长文本 ${payload_bytes} 字节，未存正文)`;
}
