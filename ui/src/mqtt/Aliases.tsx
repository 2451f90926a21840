import { Input, InputNumber, Select, type TableColumnsType } from 'antd';
import { useState } from 'react';
import { mqtt, type MqttTopicAlias } from '../api';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { useQuery } from '../frame/hooks';
import { Loaded } from '../frame/Page';
import { brokerOptions, loadBrokers } from './brokers';
import { EditDelete, RowsSection } from './RowsSection';
import { limitText } from './Subscriptions';

type Keeping = 'follow' | 'keep' | 'drop';
const KEEPING_OPTIONS = [
  { value: 'follow', label: '跟随订阅' },
  { value: 'keep', label: '留历史' },
  { value: 'drop', label: '不留历史' },
];

interface AliasForm {
  credential_id: string;
  topic_pattern: string;
  alias: string;
  unit?: string;
  device_group?: string;
  keeping: Keeping;
  /** Empty follows the subscriptions. */
  history_limit?: number | null;
}

const keepingOf = (keep: boolean | null): Keeping => (keep === null ? 'follow' : keep ? 'keep' : 'drop');
const keepOf = (keeping: Keeping) => (keeping === 'follow' ? null : keeping === 'keep');

function ruleText({ keep_history, history_limit }: MqttTopicAlias) {
  if (keep_history === null && history_limit === null) return '跟随订阅';
  const keep = keep_history === null ? '留不留跟随订阅' : keep_history ? '留历史' : '不留历史';
  return history_limit === null ? keep : `${keep}，${limitText(history_limit)}`;
}

async function loadState() {
  const [aliases, brokers] = await Promise.all([mqtt.aliases(), loadBrokers()]);
  return { aliases, brokers };
}

function AliasFields({ brokers }: { brokers?: Map<string, string> }) {
  return (
    <>
      {brokers && (
        <FormItem name="credential_id" label="Broker" rules={[{ required: true, message: '选一个 broker 凭据' }]}>
          <Select options={brokerOptions(brokers)} />
        </FormItem>
      )}
      <FormItem
        name="topic_pattern"
        label="topic"
        rules={[{ required: true, whitespace: true, message: '填写 topic' }]}
        extra="一个 topic，或带 + / # 的过滤器，一次命名一组设备。"
      >
        <Input placeholder="home/livingroom/temp" />
      </FormItem>
      <FormItem name="alias" label="别名" rules={[{ required: true, whitespace: true, message: '给设备起个名字' }]}>
        <Input placeholder="客厅温度" />
      </FormItem>
      <FormItem name="unit" label="单位">
        <Input placeholder="°C" />
      </FormItem>
      <FormItem name="device_group" label="分组">
        <Input placeholder="一楼" />
      </FormItem>
      <FormItem name="keeping" label="历史" extra="别名的设置优先于订阅的设置。">
        <Select options={KEEPING_OPTIONS} />
      </FormItem>
      <FormItem name="history_limit" label="每个 topic 最多留几条" extra="留空跟随订阅；0 表示不限条数。">
        <InputNumber min={0} precision={0} className="number-input" />
      </FormItem>
    </>
  );
}

const blankAsNull = (text?: string) => (text?.trim() ? text : null);

export function Aliases() {
  const state = useQuery(loadState);
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<MqttTopicAlias>();

  return (
    <Loaded query={state}>
      {({ aliases, brokers }) => {
        const columns: TableColumnsType<MqttTopicAlias> = [
          { title: '别名', width: 150, render: (_, row) => (row.unit ? `${row.alias}（${row.unit}）` : row.alias) },
          { title: '分组', width: 110, render: (_, row) => row.device_group ?? '—' },
          { title: 'topic', render: (_, row) => <code>{row.topic_pattern}</code> },
          { title: 'Broker', width: 140, render: (_, row) => brokers.get(row.credential_id) ?? '(凭据已删除)' },
          { title: '历史', width: 170, render: (_, row) => ruleText(row) },
          {
            title: '',
            width: 90,
            render: (_, row) => (
              <EditDelete
                onEdit={() => setEditing(row)}
                confirm={{ title: `删除别名「${row.alias}」？`, content: '缓存的消息不受影响。', okText: '删除' }}
                remove={() => mqtt.deleteAlias(row.id).then(state.reload)}
              />
            ),
          },
        ];
        return (
          <RowsSection
            title="设备别名"
            addLabel="添加别名…"
            canAdd={brokers.size > 0}
            onAdd={() => setAdding(true)}
            columns={columns}
            rows={aliases}
            emptyText="起了别名，AI 就能按「客厅温度」这样的叫法找到设备"
          >
            {adding && (
              <FormDialog<AliasForm>
                title="添加别名"
                okText="添加"
                initial={{ credential_id: brokerOptions(brokers)[0]?.value, keeping: 'follow' }}
                submit={({ keeping, unit, device_group, history_limit, ...rest }) =>
                  mqtt
                    .createAlias({
                      ...rest,
                      unit: blankAsNull(unit),
                      device_group: blankAsNull(device_group),
                      keep_history: keepOf(keeping),
                      history_limit: history_limit ?? null,
                    })
                    .then(state.reload)
                }
                onClose={() => setAdding(false)}
              >
                <AliasFields brokers={brokers} />
              </FormDialog>
            )}
            {editing && (
              <FormDialog<Omit<AliasForm, 'credential_id'>>
                title={`修改别名「${editing.alias}」`}
                initial={{
                  ...editing,
                  unit: editing.unit ?? undefined,
                  device_group: editing.device_group ?? undefined,
                  keeping: keepingOf(editing.keep_history),
                }}
                submit={({ keeping, history_limit, topic_pattern, alias, unit, device_group }) =>
                  mqtt
                    .updateAlias(editing.id, {
                      topic_pattern: topic_pattern.trim(),
                      alias: alias.trim(),
                      ...(unit?.trim() ? { unit } : {}),
                      ...(device_group?.trim() ? { device_group } : {}),
                      keep_history: keepOf(keeping),
                      history_limit: history_limit ?? null,
                    })
                    .then(state.reload)
                }
                onClose={() => setEditing(undefined)}
              >
                <AliasFields />
              </FormDialog>
            )}
          </RowsSection>
        );
      }}
    </Loaded>
  );
}
