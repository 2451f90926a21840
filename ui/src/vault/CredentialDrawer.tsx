import { Descriptions, Drawer, Flex } from 'antd';
import { credentials, type Credential } from '../api';
import { formatLastUse, formatTime } from '../frame/format';
import { Section } from '../frame/Page';
import { CredentialSecrets } from './CredentialSecrets';
import { Expiry } from './Expiry';
import { KINDS } from './kinds';
import { LiveTestButton } from './LiveTest';
import { PasswordHistory } from './PasswordHistory';

interface CredentialDrawerProps {
  credential: Credential;
  onChanged: () => void;
  onClose: () => void;
}

export function CredentialDrawer({ credential, onChanged, onClose }: CredentialDrawerProps) {
  const facts = [
    { label: '类型', children: KINDS[credential.kind].label },
    { label: '账号', children: credential.account },
    { label: '备注', children: credential.remark },
    { label: '标签', children: credential.tags?.join('、') },
    { label: '可用于', children: credential.allowed_capabilities?.join('、') || '所有能力' },
    { label: '有效期', children: <Expiry at={credential.expires_at} /> },
    { label: '使用', children: `${formatLastUse(credential.last_used_at)}，共 ${credential.use_count} 次` },
    { label: '修改于', children: formatTime(credential.updated_at) },
  ];
  return (
    <Drawer
      open
      size={560}
      title={credential.name}
      extra={<LiveTestButton test={() => credentials.test(credential.id).finally(onChanged)} />}
      onClose={onClose}
    >
      <Flex vertical gap={16}>
        <Descriptions size="small" column={1} items={facts.filter((fact) => fact.children)} />
        <Section title="密钥">
          <CredentialSecrets credential={credential} />
        </Section>
        {credential.kind === 'generic_password' && (
          <Section title="密码历史">
            <PasswordHistory credential={credential} onRestored={onChanged} />
          </Section>
        )}
      </Flex>
    </Drawer>
  );
}
