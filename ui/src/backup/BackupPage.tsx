import { Page, PageTabs } from '../frame/Page';
import { BackupFiles } from './BackupFiles';
import { BitwardenImport } from './BitwardenImport';
import { TokenFiles } from './TokenFiles';
import { WebDavSync } from './WebDavSync';

export default function BackupPage() {
  return (
    <Page title="备份与导入" subtitle="备份只用你设的密码加密，换一台电脑也能恢复。">
      <PageTabs
        items={[
          {
            key: 'backup',
            label: '备份与同步',
            children: (
              <>
                <BackupFiles />
                <WebDavSync />
              </>
            ),
          },
          {
            key: 'import',
            label: '导入',
            children: (
              <>
                <BitwardenImport />
                <TokenFiles />
              </>
            ),
          },
        ]}
      />
    </Page>
  );
}
