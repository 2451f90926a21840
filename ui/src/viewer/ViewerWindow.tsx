import { EditOutlined } from '@ant-design/icons';
import { Alert, Flex, Tag } from 'antd';
import { useState } from 'react';
import { credentials, type ViewerSnapshot } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { formatTime } from '../frame/format';
import { useEvent, useInterval, useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Section } from '../frame/Page';
import { WindowFrame } from '../frame/WindowFrame';
import { RevealProvider } from '../lock/RevealPrompt';
import { CredentialDialog, loadForEditing, type Editing } from '../vault/CredentialDialog';
import { CredentialSecrets } from '../vault/CredentialSecrets';
import { KINDS } from '../vault/kinds';

// Locking from the main window sends no event.
const LOCK_CHECK_MS = 1000;

export default function ViewerWindow() {
  const snapshot = useQuery(credentials.viewerSnapshot);
  useEvent('vault://credential-viewer-updated', snapshot.reload);
  useInterval(snapshot.reload, LOCK_CHECK_MS);

  return (
    <WindowFrame title="查看凭据">
      <Flex component="main" vertical gap={12} className="content padded">
        <Loaded query={snapshot}>
          {({ locked, hidden_count, entries, requests }) => (
            <>
              {requests[0] && <Request {...requests[0]} />}
              {locked ? (
                <EmptyState text={`Tavik 已锁定。在主窗口解锁后可查看这 ${hidden_count} 条凭据。`} />
              ) : (
                <RevealProvider>
                  <Entries ids={entries.map(({ id }) => id)} />
                </RevealProvider>
              )}
            </>
          )}
        </Loaded>
      </Flex>
    </WindowFrame>
  );
}

function Request({ reason, query, caller, at }: ViewerSnapshot['requests'][number]) {
  return (
    <Alert
      type="info"
      title={reason ?? 'AI 为你找到了这些凭据'}
      description={
        <span className="note">
          {[query, caller, formatTime(at), 'AI 看不到这里的内容'].filter(Boolean).join(' · ')}
        </span>
      }
    />
  );
}

/** The snapshot holds the credentials as they were when asked for; an edit made here must show, so read them anew. */
function Entries({ ids }: { ids: string[] }) {
  const current = useQuery(
    async () => (await Promise.all(ids.map(credentials.get))).filter((row) => row !== null),
    [ids.join()],
  );
  const [editing, setEditing] = useState<Editing>();
  return (
    <Loaded query={current}>
      {(rows) => (
        <>
          {rows.length === 0 && <EmptyState text="没有要查看的凭据。让 AI 帮你找一条试试。" />}
          {rows.map((row) => (
            <Section
              key={row.id}
              title={
                <span className="row-title">
                  {row.name}
                  <Tag>{KINDS[row.kind].label}</Tag>
                  <span className="note">{row.account}</span>
                </span>
              }
              extra={
                <ActionButton
                  type="text"
                  label="编辑"
                  icon={<EditOutlined />}
                  action={async () => setEditing(await loadForEditing(row))}
                />
              }
            >
              <CredentialSecrets credential={row} />
            </Section>
          ))}
          {editing && (
            <CredentialDialog editing={editing} onSaved={current.reload} onClose={() => setEditing(undefined)} />
          )}
        </>
      )}
    </Loaded>
  );
}
