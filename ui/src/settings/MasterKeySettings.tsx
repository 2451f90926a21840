import { Alert, App, Tag } from 'antd';
import { masterKey, type KeyHealth } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { formatDate } from '../frame/format';
import { useQuery } from '../frame/hooks';
import { Loaded, Row, Section } from '../frame/Page';

export function MasterKeySettings() {
  const health = useQuery(masterKey.health);
  const { message } = App.useApp();

  async function rotate() {
    const { credentials, config_entries, finish_on_restart } = await masterKey.rotate();
    void message.success(`已用新密钥重新加密 ${credentials} 条凭据和 ${config_entries} 项设置`);
    if (finish_on_restart) void message.warning('新密钥已生效，收尾工作会在下次启动时完成。', 8);
    await health.reload();
  }

  return (
    <Section title="主密钥">
      <Loaded query={health}>
        {(key) => (
          <>
            <Row
              title={
                <>
                  密钥状态
                  {key.state === 'healthy' ? <Tag color="success">正常</Tag> : <Tag color="error">与金库不匹配</Tag>}
                </>
              }
              note="主密钥保存在系统密钥环里。怀疑它泄露时，换一把新的。"
            >
              <ActionButton
                confirm={{
                  title: '轮换主密钥？',
                  content: '所有凭据会用新密钥重新加密，凭据本身不变。',
                  okText: '轮换',
                }}
                action={rotate}
              >
                轮换主密钥
              </ActionButton>
            </Row>
            <LegacyRotation health={key} onAcknowledged={health.reload} />
          </>
        )}
      </Loaded>
    </Section>
  );
}

function LegacyRotation({ health, onAcknowledged }: { health: KeyHealth; onAcknowledged: () => void }) {
  const rotatedAt = health.legacy_rotation_at;
  const affected = [
    ...health.affected_folders.map((name) => `加密文件夹「${name}」`),
    health.affected_files > 0 && `${health.affected_files} 个加密文件`,
    health.affected_share_identity && '分享身份',
  ].filter(Boolean);
  if (rotatedAt === null || health.legacy_notice_acked || affected.length === 0) return null;
  return (
    <Alert
      type="warning"
      showIcon
      title={`${formatDate(rotatedAt)} 的旧式轮换没有覆盖：${affected.join('、')}`}
      action={
        <ActionButton size="small" action={() => masterKey.acknowledgeLegacyRotation(rotatedAt).then(onAcknowledged)}>
          知道了
        </ActionButton>
      }
    />
  );
}

export function KeyMismatchNotice() {
  const { data } = useQuery(masterKey.health);
  if (data?.state !== 'mismatch') return null;
  return (
    <Alert
      banner
      type="error"
      title="系统密钥环里的主密钥与金库不匹配，已有凭据可能无法解密。请恢复密钥环，或从备份导入。"
    />
  );
}
