import { Input, InputNumber, Select, Switch, type TableColumnsType } from 'antd';
import { useState } from 'react';
import { mqtt, type MqttSubscription } from '../api';
import { ActionSwitch } from '../frame/ActionButton';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { useQuery } from '../frame/hooks';
import { Loaded } from '../frame/Page';
import { brokerOptions, loadBrokers } from './brokers';
import { EditDelete, RowsSection } from './RowsSection';

const QOS_OPTIONS = [
  { value: 0, label: '0 · 最多一次' },
  { value: 1, label: '1 · 至少一次' },
];
const DEFAULT_LIMIT = 5000;

interface SubscriptionForm {
  credential_id: string;
  topic_filter: string;
  qos: number;
  keep_history: boolean;
  history_limit: number;
}

async function loadState() {
  const [subscriptions, brokers] = await Promise.all([mqtt.subscriptions(), loadBrokers()]);
  return { subscriptions, brokers };
}

export const limitText = (limit: number | null) =>
  limit === null ? '跟随订阅' : limit <= 0 ? '不限条数' : `${limit} 条`;

function HistoryFields() {
  return (
    <>
      <FormItem name="keep_history" label="留历史" valuePropName="checked" extra="关闭时只保存每个 topic 的最新值。">
        <Switch aria-label="留历史" />
      </FormItem>
      <FormItem name="history_limit" label="每个 topic 最多留几条" extra="0 表示不限条数，只按保留天数清理。">
        <InputNumber min={0} precision={0} className="number-input" />
      </FormItem>
    </>
  );
}

function CreateDialog({
  brokers,
  onClose,
  onDone,
}: {
  brokers: Map<string, string>;
  onClose: () => void;
  onDone: () => Promise<void>;
}) {
  const first = brokerOptions(brokers)[0]?.value;
  return (
    <FormDialog<SubscriptionForm>
      title="添加订阅"
      okText="添加"
      initial={{ credential_id: first, qos: 1, keep_history: false, history_limit: DEFAULT_LIMIT }}
      submit={(values) => mqtt.subscribe(values).then(onDone)}
      onClose={onClose}
    >
      <FormItem name="credential_id" label="Broker" rules={[{ required: true, message: '选一个 broker 凭据' }]}>
        <Select options={brokerOptions(brokers)} />
      </FormItem>
      <FormItem
        name="topic_filter"
        label="topic 过滤器"
        rules={[{ required: true, whitespace: true, message: '填写要订阅的 topic' }]}
        extra="+ 匹配一层，# 匹配其下所有层（只能放在末尾），如 home/+/temp、sensors/#。"
      >
        <Input placeholder="home/#" />
      </FormItem>
      <FormItem name="qos" label="QoS">
        <Select options={QOS_OPTIONS} />
      </FormItem>
      <HistoryFields />
    </FormDialog>
  );
}

function EditDialog({
  subscription,
  onClose,
  onDone,
}: {
  subscription: MqttSubscription;
  onClose: () => void;
  onDone: () => Promise<void>;
}) {
  return (
    <FormDialog<Omit<SubscriptionForm, 'credential_id'>>
      title={`修改订阅 ${subscription.topic_filter}`}
      initial={subscription}
      submit={(values) => mqtt.updateSubscription(subscription.id, values).then(onDone)}
      onClose={onClose}
    >
      <FormItem
        name="topic_filter"
        label="topic 过滤器"
        rules={[{ required: true, whitespace: true, message: '填写要订阅的 topic' }]}
      >
        <Input />
      </FormItem>
      <FormItem name="qos" label="QoS">
        <Select options={QOS_OPTIONS} />
      </FormItem>
      <HistoryFields />
    </FormDialog>
  );
}

export function Subscriptions() {
  const state = useQuery(loadState);
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<MqttSubscription>();

  return (
    <Loaded query={state}>
      {({ subscriptions, brokers }) => {
        const columns: TableColumnsType<MqttSubscription> = [
          { title: 'Broker', width: 160, render: (_, row) => brokers.get(row.credential_id) ?? '(凭据已删除)' },
          { title: 'topic 过滤器', render: (_, row) => <code>{row.topic_filter}</code> },
          { title: 'QoS', dataIndex: 'qos', width: 60 },
          {
            title: '历史',
            width: 160,
            render: (_, row) => (row.keep_history ? `留，${limitText(row.history_limit)}` : '只留最新值'),
          },
          {
            title: '启用',
            width: 70,
            render: (_, row) => (
              <ActionSwitch
                label={`启用 ${row.topic_filter}`}
                checked={row.enabled}
                action={(enabled) => mqtt.updateSubscription(row.id, { enabled }).then(state.reload)}
              />
            ),
          },
          {
            title: '',
            width: 90,
            render: (_, row) => (
              <EditDelete
                onEdit={() => setEditing(row)}
                confirm={{
                  title: `不再订阅 ${row.topic_filter}？`,
                  content: '连接会立刻按剩下的订阅重来；已缓存的消息留到清理时。',
                  okText: '删除',
                }}
                remove={() => mqtt.deleteSubscription(row.id).then(state.reload)}
              />
            ),
          },
        ];
        return (
          <RowsSection
            title="常驻订阅"
            addLabel="添加订阅…"
            canAdd={brokers.size > 0}
            onAdd={() => setAdding(true)}
            columns={columns}
            rows={subscriptions}
            emptyText={
              brokers.size === 0
                ? '先在金库里添加一个 mqtt_broker 凭据'
                : '还没有订阅：添加后程序会一直连着 broker 收消息'
            }
          >
            {adding && <CreateDialog brokers={brokers} onClose={() => setAdding(false)} onDone={state.reload} />}
            {editing && (
              <EditDialog subscription={editing} onClose={() => setEditing(undefined)} onDone={state.reload} />
            )}
          </RowsSection>
        );
      }}
    </Loaded>
  );
}
