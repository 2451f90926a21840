import { Page, PageTabs } from '../frame/Page';
import { PassphraseGenerator, PasswordGenerator, UsernameGenerator } from './generators';
import { HealthCheck } from './HealthCheck';

export default function PasswordsPage() {
  return (
    <Page title="密码工具" subtitle="生成新密码，检查已有的。一切都在本机完成。">
      <PageTabs
        items={[
          { key: 'password', label: '随机密码', children: <PasswordGenerator /> },
          { key: 'passphrase', label: '口令短语', children: <PassphraseGenerator /> },
          { key: 'username', label: '用户名', children: <UsernameGenerator /> },
          { key: 'health', label: '密码体检', children: <HealthCheck /> },
        ]}
      />
    </Page>
  );
}
