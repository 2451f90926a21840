import { Flex, Select, Table, type TableColumnsType } from 'antd';
import { useState } from 'react';
import { mqtt, type MqttLatest } from '../api';
import { formatLastUse, formatTime, matchesSearch } from '../frame/format';
import { SearchBox } from '../frame/inputs';
import { useInterval, useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Section } from '../frame/Page';
import { aliasLabel, aliasOf, brokerOptions, loadBrokers } from './brokers';
import { Payload } from './Payload';

const REFRESH_MS = 5000;
const ALL = '';

async function loadState(broker: string) {
  const [latest, aliases, brokers] = await Promise.all([mqtt.latest(broker || null), mqtt.aliases(), loadBrokers()]);
  return { latest, aliases, brokers };
}

export function LatestValues() {
  const [broker, setBroker] = useState(ALL);
  const [search, setSearch] = useState('');
  const state = useQuery(() => loadState(broker), [broker]);
  useInterval(state.reload, REFRESH_MS);

  return (
    <Loaded query={state}>
      {({ latest, aliases, brokers }) => {
        const named = latest.map((row) => ({ row, alias: aliasOf(aliases, row) }));
        const shown = named.filter(({ row, alias }) =>
          matchesSearch(search, [row.topic, alias?.alias, alias?.device_group, row.payload]),
        );
        const columns: TableColumnsType<(typeof named)[number]> = [
          {
            title: '设备',
            render: (_, { row, alias }) => (
              <Flex vertical>
                {alias && <span>{aliasLabel(alias)}</span>}
                <code className={alias ? 'note' : undefined}>{row.topic}</code>
              </Flex>
            ),
          },
          { title: '最新值', ellipsis: true, render: (_, { row }) => <Payload row={row} /> },
          {
            title: '收到于',
            width: 190,
            render: (_, { row }: { row: MqttLatest }) => (
              <span title={formatTime(row.received_at)}>{formatLastUse(row.received_at)}</span>
            ),
          },
          ...(broker === ALL
            ? [
                {
                  title: 'Broker',
                  width: 140,
                  render: (_: unknown, { row }: { row: MqttLatest }) => brokers.get(row.credential_id),
                },
              ]
            : []),
        ];
        return (
          <Section
            title={`最新值 · ${latest.length} 个 topic`}
            extra={
              <Flex gap={8}>
                <SearchBox placeholder="按别名、topic 或内容筛选" onChange={setSearch} />
                <Select
                  className="filter"
                  aria-label="Broker"
                  value={broker}
                  onChange={setBroker}
                  options={[{ value: ALL, label: '全部 broker' }, ...brokerOptions(brokers)]}
                />
              </Flex>
            }
          >
            <Table
              rowKey={({ row }) => `${row.credential_id}/${row.topic}`}
              size="small"
              tableLayout="fixed"
              pagination={{ pageSize: 50, hideOnSinglePage: true }}
              columns={columns}
              dataSource={shown}
              locale={{ emptyText: <EmptyState text="还没有缓存任何消息" /> }}
            />
          </Section>
        );
      }}
    </Loaded>
  );
}
