import { passwordHistory, type Credential } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { formatTime } from '../frame/format';
import { useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Row } from '../frame/Page';
import { useReveal } from '../lock/RevealPrompt';
import { SecretText } from '../lock/SecretText';

export function PasswordHistory({ credential, onRestored }: { credential: Credential; onRestored: () => void }) {
  const history = useQuery(() => passwordHistory.list(credential.id), [credential]);
  const withReveal = useReveal();
  return (
    <Loaded query={history}>
      {(entries) =>
        entries.length === 0 ? (
          <EmptyState text="改过密码后，最近 10 个旧密码会留在这里" />
        ) : (
          entries.map(({ id, changed_at, source }) => (
            <Row key={id} title={formatTime(changed_at)} note={source === 'restore' ? '恢复时被替换' : '修改时被替换'}>
              <SecretText reveal={() => passwordHistory.reveal(id)} />
              <ActionButton
                size="small"
                confirm={{ title: '恢复这个旧密码？', content: '当前密码会进入历史。', okText: '恢复' }}
                action={() => withReveal(() => passwordHistory.restore(id)).then(onRestored)}
                success="已恢复"
              >
                恢复
              </ActionButton>
            </Row>
          ))
        )
      }
    </Loaded>
  );
}
