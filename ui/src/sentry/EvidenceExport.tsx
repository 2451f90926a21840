import { App, Segmented } from 'antd';
import { useState } from 'react';
import { dialog, sentry, type Evidence, type Redaction } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { formatDate, nowSeconds } from '../frame/format';
import { useQuery } from '../frame/hooks';
import { Loaded, Row, Section } from '../frame/Page';

const REDACTIONS: { value: Redaction; label: string }[] = [
  { value: 'none', label: '不隐藏' },
  { value: 'user', label: '隐藏用户名' },
  { value: 'path', label: '只留目录名' },
  { value: 'full', label: '全部隐藏' },
];

export function EvidenceExport() {
  const [redaction, setRedaction] = useState<Redaction>('user');
  const evidence = useQuery(() => sentry.evidence(redaction), [redaction]);
  const { message } = App.useApp();

  async function save(snapshot: Evidence) {
    const path = await dialog.save({
      defaultPath: `tavik-evidence-${formatDate(nowSeconds())}.json`,
      filters: [{ name: 'JSON', extensions: ['json'] }],
    });
    if (!path) return;
    await sentry.saveEvidence(path, snapshot);
    void message.success('已保存');
  }

  const { data, loading } = evidence;
  return (
    <>
      <Section>
        <Row title="路径" note="保存的就是下面的内容。">
          <Segmented aria-label="路径" options={REDACTIONS} value={redaction} onChange={setRedaction} />
          <ActionButton type="primary" disabled={!data || loading} action={async () => data && save(data)}>
            保存…
          </ActionButton>
        </Row>
      </Section>
      <Loaded query={evidence}>{(snapshot) => <pre>{JSON.stringify(snapshot, null, 2)}</pre>}</Loaded>
    </>
  );
}
