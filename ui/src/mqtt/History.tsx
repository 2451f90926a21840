import { Button, Flex, Input, Select, Table, type TableColumnsType } from 'antd';
import { useState } from 'react';
import { mqtt, type MqttMessage } from '../api';
import { formatTime, nowSeconds } from '../frame/format';
import { useAction, useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Section } from '../frame/Page';
import { aliasLabel, aliasOf, brokerOptions, loadBrokers } from './brokers';
import { Payload } from './Payload';

const PERIODS = [
  { value: 3600, label: '最近 1 小时' },
  { value: 86400, label: '最近 24 小时' },
  { value: 7 * 86400, label: '最近 7 天' },
  { value: 0, label: '全部' },
];
const ROWS = 500;

async function loadState() {
  const [brokers, aliases] = await Promise.all([loadBrokers(), mqtt.aliases()]);
  return { brokers, aliases };
}

export function History() {
  const state = useQuery(loadState);
  const [broker, setBroker] = useState<string>();
  const [filter, setFilter] = useState('#');
  const [period, setPeriod] = useState(86400);
  const [rows, setRows] = useState<MqttMessage[]>();
  const search = useAction();

  function query(credentialId: string) {
    const since = period === 0 ? null : nowSeconds() - period;
    return search.run(() => mqtt.history(credentialId, filter, since, ROWS).then(setRows));
  }

  return (
    <Loaded query={state}>
      {({ brokers, aliases }) => {
        const chosen = broker ?? brokerOptions(brokers)[0]?.value;
        const columns: TableColumnsType<MqttMessage> = [
          { title: '时间', width: 170, render: (_, row) => formatTime(row.received_at) },
          {
            title: 'topic',
            width: 260,
            render: (_, row) => {
              const alias = aliasOf(aliases, row);
              return (
                <Flex vertical>
                  {alias && <span>{aliasLabel(alias)}</span>}
                  <code className={alias ? 'note' : undefined}>{row.topic}</code>
                </Flex>
              );
            },
          },
          { title: '内容', ellipsis: true, render: (_, row) => <Payload row={row} /> },
        ];
        return (
          <Section
            title="历史消息"
            extra={
              <Flex gap={8}>
                <Select
                  className="filter"
                  aria-label="Broker"
                  value={chosen}
                  onChange={setBroker}
                  options={brokerOptions(brokers)}
                />
                <Input
                  className="filter"
                  aria-label="topic 过滤器"
                  value={filter}
                  onChange={(event) => setFilter(event.target.value)}
                  onPressEnter={() => chosen && void query(chosen)}
                />
                <Select
                  className="filter"
                  aria-label="时间范围"
                  value={period}
                  onChange={setPeriod}
                  options={PERIODS}
                />
                <Button
                  type="primary"
                  disabled={!chosen || !filter.trim()}
                  loading={search.busy}
                  onClick={() => chosen && void query(chosen)}
                >
                  查询
                </Button>
              </Flex>
            }
          >
            <Table
              rowKey="id"
              size="small"
              tableLayout="fixed"
              pagination={{ pageSize: 50, hideOnSinglePage: true }}
              columns={columns}
              dataSource={rows ?? []}
              locale={{
                emptyText: (
                  <EmptyState
                    text={
                      rows
                        ? '这段时间没有历史：只有开了「留历史」的订阅才会记下每一条'
                        : '选好 broker 和 topic 过滤器，再点查询'
                    }
                  />
                ),
              }}
            />
            {rows && rows.length === ROWS && <div className="note">只显示最新的 {ROWS} 条。</div>}
          </Section>
        );
      }}
    </Loaded>
  );
}
