import { Alert, Button, Table, Tag, type TableColumnsType } from 'antd';
import { useEffect, useState } from 'react';
import { errorMessage, mqtt, type BrokerConnState, type MqttBrokerStatus, type RecentMessage } from '../api';
import { formatBytes, formatTime } from '../frame/format';
import { useInterval, useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Row, Section } from '../frame/Page';
import { navigate } from '../frame/route';
import { Payload } from './Payload';

const REFRESH_MS = 2000;
const LIVE_ROWS = 50;

const STATES: Record<BrokerConnState, { label: string; color: string }> = {
  idle: { label: '未连接', color: 'default' },
  connecting: { label: '连接中', color: 'processing' },
  connected: { label: '已连接', color: 'success' },
  reconnecting: { label: '等待重连', color: 'warning' },
  failed: { label: '失败', color: 'error' },
};

const BROKER_COLUMNS: TableColumnsType<MqttBrokerStatus> = [
  { title: 'Broker 凭据', dataIndex: 'credential_name', width: 180 },
  {
    title: '状态',
    width: 150,
    render: (_, { state, retry_in_secs }) => (
      <Tag color={STATES[state].color}>
        {STATES[state].label}
        {state === 'reconnecting' && retry_in_secs !== null ? ` · ${retry_in_secs}s` : ''}
      </Tag>
    ),
  },
  { title: '订阅', dataIndex: 'subscription_count', width: 70 },
  { title: 'topic', dataIndex: 'topic_count', width: 70 },
  {
    title: '最近的错误',
    render: (_, { last_error }) => (last_error ? <span className="note">{last_error}</span> : '—'),
  },
];

const LIVE_COLUMNS: TableColumnsType<RecentMessage> = [
  { title: '时间', width: 170, render: (_, { received_at }) => formatTime(received_at) },
  { title: 'topic', dataIndex: 'topic', width: 240, ellipsis: true },
  { title: '内容', ellipsis: true, render: (_, row) => <Payload row={row} cut /> },
  { title: 'QoS', dataIndex: 'qos', width: 60 },
];

async function loadOverview() {
  const [brokers, stats] = await Promise.all([mqtt.brokerStatus(), mqtt.runtimeStats()]);
  return { brokers, stats };
}

/** The newest messages of every broker, as they arrive; kept across refreshes. */
function useLiveMessages() {
  const [messages, setMessages] = useState<RecentMessage[]>([]);
  const [error, setError] = useState<string>();
  const last = messages.at(-1)?.seq ?? 0;
  const fetchNewer = () =>
    mqtt.recentMessages(last, LIVE_ROWS).then(
      (arrived) => {
        setError(undefined);
        if (arrived.length > 0) setMessages((before) => [...before, ...arrived].slice(-LIVE_ROWS));
      },
      (failure: unknown) => setError(errorMessage(failure)),
    );
  useEffect(() => void fetchNewer(), []);
  useInterval(() => void fetchNewer(), REFRESH_MS);
  return { messages, error };
}

export function Brokers() {
  const overview = useQuery(loadOverview);
  useInterval(overview.reload, REFRESH_MS);
  const live = useLiveMessages();
  return (
    <Loaded query={overview}>
      {({ brokers, stats }) => (
        <>
          {stats.dropped_total > 0 && (
            <Alert
              type="warning"
              showIcon
              title={`写入跟不上，已丢弃 ${stats.dropped_total} 条消息`}
              description="订阅的范围可能过大，或者磁盘太慢。丢弃的消息不进缓存，但仍计入下面的实时消息。"
            />
          )}
          <Section title="Broker 连接">
            <Table
              rowKey="credential_id"
              size="small"
              tableLayout="fixed"
              pagination={false}
              columns={BROKER_COLUMNS}
              dataSource={brokers}
              locale={{
                emptyText: (
                  <EmptyState text="金库里还没有 mqtt_broker 凭据">
                    <Button type="primary" onClick={() => navigate('/vault/new-mqtt_broker')}>
                      添加 broker
                    </Button>
                  </EmptyState>
                ),
              }}
            />
            <div className="note">有启用的订阅才会连接；改了订阅或凭据，连接会立刻按新的设置重来。</div>
          </Section>
          <Section title="收信统计">
            <Row title="启动以来收到" note={`最近 10 秒每秒 ${stats.rate_per_sec.toFixed(1)} 条`}>
              {stats.received_total} 条
            </Row>
            <Row title="缓存" note={`历史 ${stats.history_count} 条，共 ${formatBytes(stats.history_bytes)}`}>
              {stats.topic_count} 个 topic
            </Row>
          </Section>
          <Section title="实时消息">
            {live.error && <Alert type="error" showIcon title={live.error} />}
            <Table
              rowKey="seq"
              size="small"
              tableLayout="fixed"
              pagination={false}
              columns={LIVE_COLUMNS}
              dataSource={[...live.messages].reverse()}
              locale={{
                emptyText: (
                  <EmptyState text="还没有收到消息">
                    {brokers.length > 0 && <Button onClick={() => navigate('/mqtt/subscriptions')}>去添加订阅</Button>}
                  </EmptyState>
                ),
              }}
            />
          </Section>
        </>
      )}
    </Loaded>
  );
}
