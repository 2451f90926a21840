import { Statistic, Tag } from 'antd';
import { useState } from 'react';
import { checkPasswordHealth, credentials, type Credential, type PasswordFlaw, type PasswordHealth } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useAction } from '../frame/hooks';
import { EmptyState, Row, Section } from '../frame/Page';
import { useReveal } from '../lock/RevealPrompt';
import { CredentialDialog, loadForEditing, type Editing } from '../vault/CredentialDialog';

const FLAWS: { flaw: PasswordFlaw; label: string; color: string }[] = [
  { flaw: 'weak', label: '太弱', color: 'error' },
  { flaw: 'reused', label: '重复使用', color: 'warning' },
  { flaw: 'old', label: '一年没换', color: 'default' },
];

interface Report {
  health: PasswordHealth;
  rows: Credential[];
}

/** Runs only when asked: it opens every stored password. */
export function HealthCheck() {
  const withReveal = useReveal();
  const { run } = useAction();
  const [report, setReport] = useState<Report>();
  const check = async () =>
    setReport({ health: await withReveal(checkPasswordHealth), rows: await credentials.list() });
  return (
    <>
      <Section>
        <Row title="找出太弱、重复使用和太久没换的密码" note="只检查「通用密码」类的凭据，不会联网。">
          <ActionButton type="primary" action={check}>
            {report ? '重新体检' : '开始体检'}
          </ActionButton>
        </Row>
      </Section>
      {report && <Findings {...report} onChanged={() => run(check)} />}
    </>
  );
}

function Findings({ health, rows, onChanged }: Report & { onChanged: () => void }) {
  const [editing, setEditing] = useState<Editing>();
  const byId = new Map(rows.map((row) => [row.id, row]));
  return (
    <>
      <Section>
        <div className="columns">
          <Statistic title="已检查" value={health.total} />
          {FLAWS.map(({ flaw, label }) => (
            <Statistic key={flaw} title={label} value={health[flaw]} />
          ))}
        </div>
      </Section>
      <Section>
        {health.items.length === 0 && <EmptyState text="没有发现问题" />}
        {health.items.map((item) => {
          const row = byId.get(item.id);
          return (
            row && (
              <Row key={row.id} title={row.name} note={row.account}>
                {FLAWS.filter(({ flaw }) => item[flaw]).map(({ flaw, label, color }) => (
                  <Tag key={flaw} color={color}>
                    {label}
                  </Tag>
                ))}
                <ActionButton action={() => loadForEditing(row).then(setEditing)}>修改</ActionButton>
              </Row>
            )
          );
        })}
      </Section>
      {editing && <CredentialDialog editing={editing} onSaved={onChanged} onClose={() => setEditing(undefined)} />}
    </>
  );
}
