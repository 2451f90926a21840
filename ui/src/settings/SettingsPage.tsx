import { Page, PageTabs } from '../frame/Page';
import { AppLockSettings } from './AppLockSettings';
import { BrowserSettings } from './BrowserSettings';
import { GeneralSettings } from './GeneralSettings';
import { MasterKeySettings } from './MasterKeySettings';
import { ProxySettings } from './ProxySettings';
import { StatusSettings } from './StatusSettings';
import { UpdateSettings } from './UpdateSettings';

export default function SettingsPage() {
  return (
    <Page title="设置" subtitle="安全、启动方式、网络、浏览器和更新。">
      <PageTabs
        items={[
          {
            key: 'security',
            label: '安全',
            children: (
              <>
                <AppLockSettings />
                <MasterKeySettings />
              </>
            ),
          },
          { key: 'general', label: '通用', children: <GeneralSettings /> },
          { key: 'updates', label: '更新', children: <UpdateSettings /> },
          { key: 'proxy', label: '代理', children: <ProxySettings /> },
          { key: 'browser', label: '浏览器', children: <BrowserSettings /> },
          { key: 'status', label: '状态', children: <StatusSettings /> },
        ]}
      />
    </Page>
  );
}
