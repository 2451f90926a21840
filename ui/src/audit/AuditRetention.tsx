import { App, Select } from 'antd';
import { auditRetention } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useAction, useConfirm, useQuery } from '../frame/hooks';
import { Loaded, Row, Section } from '../frame/Page';

const FOREVER = 0;
const USUAL_DAYS = [7, 30, 90, 180, 365];

function choices(...alsoDays: number[]) {
  const days = [...new Set([...USUAL_DAYS, ...alsoDays])].filter((count) => count > 0).sort((a, b) => a - b);
  return [...days.map((value) => ({ value, label: `${value} 天` })), { value: FOREVER, label: '永久' }];
}

export function AuditRetention() {
  const retention = useQuery(auditRetention.get);
  const { message } = App.useApp();
  const { run } = useAction();
  const ask = useConfirm();

  async function change(before: number, days: number) {
    if (days !== FOREVER && (before <= FOREVER || days < before)) {
      await ask({ title: `只保留 ${days} 天？`, content: '更早的记录会在下次清理时被永久删除。', okText: '缩短' });
    }
    await auditRetention.set(days);
    await retention.reload();
  }

  return (
    <Section>
      <Loaded query={retention}>
        {({ days, default_days }) => (
          <>
            <Row title="记录保留多久" note={`更早的记录每天自动清理一次。默认 ${default_days} 天。`}>
              <Select
                className="filter"
                aria-label="记录保留多久"
                options={choices(days, default_days)}
                value={Math.max(days, FOREVER)}
                onChange={(chosen) => run(() => change(days, chosen), '已保存')}
              />
            </Row>
            <Row title="现在就清理" note="删除超过保留期的记录。">
              <ActionButton
                disabled={days <= FOREVER}
                confirm={{ title: `删除 ${days} 天前的记录？`, content: '删除后无法恢复。', okText: '删除' }}
                action={() => auditRetention.purge().then((count) => void message.success(`已删除 ${count} 条记录`))}
              >
                清理
              </ActionButton>
            </Row>
          </>
        )}
      </Loaded>
    </Section>
  );
}
