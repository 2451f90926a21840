import { exemptions, type Exemption } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { formatDuration } from '../frame/format';
import { useEvent, useInterval, useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Row, Section } from '../frame/Page';

function describeLimits({ expires_in_secs, remaining_uses }: Exemption) {
  const time = expires_in_secs === null ? '直到 Tavik 退出' : `还剩 ${formatDuration(expires_in_secs)}`;
  return remaining_uses === null ? time : `${time}，最多再用 ${remaining_uses} 次`;
}

export function Exemptions() {
  const list = useQuery(exemptions.list);
  useEvent('vault://approval-exempt-changed', list.reload);
  useInterval(list.reload, 5000);

  return (
    <Section
      title="这些调用暂时不再询问"
      extra={
        !!list.data?.length && (
          <ActionButton size="small" danger action={exemptions.clear}>
            全部撤销
          </ActionButton>
        )
      }
    >
      <Loaded query={list}>
        {(rows) =>
          rows.length === 0 ? (
            <EmptyState text="没有免审批项。在审批窗口里选择「批准并免审」后，会列在这里。" />
          ) : (
            rows.map((row) => (
              <Row key={row.key} title={row.label} note={describeLimits(row)}>
                <ActionButton size="small" action={() => exemptions.revoke(row.key).then(list.reload)}>
                  撤销
                </ActionButton>
              </Row>
            ))
          )
        }
      </Loaded>
    </Section>
  );
}
