import { Page, PageTabs } from '../frame/Page';
import { Connections } from './Connections';
import { Endpoint } from './Endpoint';
import { Guidance } from './Guidance';
import { Hooks } from './Hooks';
import { InstallToken, ScopedTokens } from './Tokens';

export default function ClientsPage() {
  return (
    <Page title="AI 客户端" subtitle="把 Tavik 接入你的编程助手，并决定每个客户端能碰到什么。">
      <PageTabs
        items={[
          {
            key: 'connect',
            label: '接入',
            children: (
              <>
                <Endpoint />
                <Connections />
              </>
            ),
          },
          { key: 'guidance', label: '使用指引', children: <Guidance /> },
          { key: 'hooks', label: '钩子', children: <Hooks /> },
          {
            key: 'tokens',
            label: 'MCP Token',
            children: (
              <>
                <ScopedTokens />
                <InstallToken />
              </>
            ),
          },
        ]}
      />
    </Page>
  );
}
