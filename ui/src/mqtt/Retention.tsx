import { App, Select } from 'antd';
import { mqtt } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { formatBytes } from '../frame/format';
import { useAction, useConfirm, useQuery } from '../frame/hooks';
import { Loaded, Row, Section } from '../frame/Page';

const FOREVER = 0;
const USUAL_DAYS = [1, 3, 7, 30, 90, 365];

function choices(days: number) {
  const all = [...new Set([...USUAL_DAYS, days])].filter((count) => count > 0).sort((a, b) => a - b);
  return [...all.map((value) => ({ value, label: `${value} 天` })), { value: FOREVER, label: '不按天数删除' }];
}

async function loadState() {
  const [days, [rows, bytes]] = await Promise.all([mqtt.retentionDays(), mqtt.historyStats()]);
  return { days, rows, bytes };
}

export function Retention() {
  const state = useQuery(loadState);
  const { message } = App.useApp();
  const { run } = useAction();
  const ask = useConfirm();

  async function change(before: number, days: number) {
    if (days !== FOREVER && (before <= FOREVER || days < before)) {
      await ask({ title: `历史只留 ${days} 天？`, content: '更早的消息会在下次清理时删除。', okText: '缩短' });
    }
    await mqtt.setRetentionDays(days);
    await state.reload();
  }

  async function cleanup() {
    const [trimmed, expired] = await mqtt.cleanupNow();
    void message.success(`按条数裁剪 ${trimmed} 条，按天数删除 ${expired} 条`);
    await state.reload();
  }

  return (
    <Section>
      <Loaded query={state}>
        {({ days, rows, bytes }) => (
          <>
            <Row
              title="历史保留多久"
              note="每小时清理一次；各 topic 的条数上限在订阅和别名里设置。每个 topic 的最新值一直保留。"
            >
              <Select
                className="filter"
                aria-label="历史保留多久"
                options={choices(days)}
                value={Math.max(days, FOREVER)}
                onChange={(chosen) => run(() => change(days, chosen), '已保存')}
              />
            </Row>
            <Row title="现有历史" note={`共 ${formatBytes(bytes)}`}>
              {rows} 条
            </Row>
            <Row title="现在就清理" note="按条数上限和保留天数删除，并清掉已删除 broker 的缓存。">
              <ActionButton action={cleanup}>清理</ActionButton>
            </Row>
          </>
        )}
      </Loaded>
    </Section>
  );
}
