import { Page, PageTabs } from '../frame/Page';
import { Connections } from './Connections';
import { ExitProbe } from './ExitProbe';
import { Routing } from './Routing';
import { SiteChoice } from './SiteChoice';
import { Subscriptions } from './Subscriptions';

export default function BrowserProxyPage() {
  return (
    <Page
      title="浏览器代理"
      subtitle="内置浏览器的每个浏览环境都只经本机的代理上网：按这里的规则直连、走上游代理，或者拦下。"
    >
      <PageTabs
        items={[
          { key: 'routing', label: '分流', children: <Routing /> },
          { key: 'subscriptions', label: '订阅', children: <Subscriptions /> },
          { key: 'site', label: '单个网站', children: <SiteChoice /> },
          { key: 'connections', label: '连接', children: <Connections /> },
          { key: 'exit', label: '出口', children: <ExitProbe /> },
        ]}
      />
    </Page>
  );
}
