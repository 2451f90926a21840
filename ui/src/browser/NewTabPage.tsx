import { HistoryOutlined, SearchOutlined } from '@ant-design/icons';
import { Button, Flex, Input, Select } from 'antd';
import { useState } from 'react';
import { browser, config, type SearchEngine, type TabInfo } from '../api';
import { useAction } from '../frame/hooks';
import { addressFor } from './address';
// The sites of the vault's web passwords.
import { CredentialSites } from './CredentialSites';

const ENGINES: { value: SearchEngine; label: string }[] = [
  { value: 'bing', label: '必应' },
  { value: 'google', label: 'Google' },
  { value: 'duckduckgo', label: 'DuckDuckGo' },
  { value: 'baidu', label: '百度' },
];

interface NewTabPageProps {
  active: TabInfo | undefined;
  envName: string;
  incognito: boolean;
  closedCount: number;
  engine: SearchEngine;
  onEngineChanged: () => void;
}

/** What a blank tab shows, in the page area where no page lies. */
export function NewTabPage({ active, envName, incognito, closedCount, engine, onEngineChanged }: NewTabPageProps) {
  const { run } = useAction();
  const [typed, setTyped] = useState('');
  const go = () => {
    const url = addressFor(typed, engine);
    if (url) run(() => (active ? browser.navigate(url) : browser.newTab(url)));
  };
  return (
    <Flex vertical align="center" gap={20} className="new-tab-page">
      <h1>新标签页</h1>
      <div className="note">
        在「{envName}」中浏览{incognito && '，无痕模式：关掉后不留下浏览记录和网站数据'}
      </div>
      <Flex gap={8} className="new-tab-search">
        <Select
          aria-label="搜索引擎"
          value={engine}
          options={ENGINES}
          popupMatchSelectWidth={false}
          onChange={(value) => run(() => config.set('browser.search_engine', value).then(onEngineChanged))}
        />
        <Input
          autoFocus
          size="large"
          aria-label="搜索或输入网址"
          placeholder="搜索或输入网址"
          prefix={<SearchOutlined />}
          value={typed}
          onChange={(event) => setTyped(event.target.value)}
          onPressEnter={go}
        />
      </Flex>
      {closedCount > 0 && (
        <Button icon={<HistoryOutlined />} onClick={() => run(() => browser.reopenClosed())}>
          重新打开关闭的标签页（{closedCount}）
        </Button>
      )}
      <CredentialSites onOpen={(url) => run(() => (active ? browser.navigate(url) : browser.newTab(url)))} />
    </Flex>
  );
}

/** A page that failed: the program hides it, and this stands in its place. */
export function CrashedPage({ tab }: { tab: TabInfo }) {
  const { run, busy } = useAction();
  return (
    <Flex vertical align="center" gap={12} className="new-tab-page">
      <h1>这个网页崩溃了</h1>
      <div className="note">{tab.crashed}</div>
      <Button type="primary" loading={busy} onClick={() => run(() => browser.recover(tab.id))}>
        重新加载
      </Button>
    </Flex>
  );
}

/** In a person's words, by the failure that the program recorded. */
const UNREACHABLE_REASONS: Record<string, string> = {
  refused: '网站拒绝了连接',
  unreachable: '连不上网站',
  no_host: '找不到这个网站的服务器（域名解析失败）',
  timed_out: '连接网站超时',
  certificate: '网站的安全证书有问题：对方可能不是这个网站，已停止访问',
  exit_refused: '本环境的代理出口拒绝了连接，或连不上网站',
  exit_timed_out: '本环境的代理出口连接超时',
  blocked: '本环境的网络出口不可用，已阻止访问',
};

/** An address that reached no site: the program hides the page, and this says why in its place. */
export function UnreachablePage({ tab }: { tab: TabInfo }) {
  const { run, busy } = useAction();
  const failure = tab.unreachable;
  if (!failure) return null;
  return (
    <Flex vertical align="center" gap={12} className="new-tab-page">
      <h1>无法访问这个网站</h1>
      <div className="unreachable-address">{tab.url}</div>
      <div>{UNREACHABLE_REASONS[failure.reason] ?? '网页没能加载'}</div>
      {failure.detail && <div className="note">{failure.detail}</div>}
      <Button type="primary" loading={busy || tab.loading} onClick={() => run(() => browser.history('reload'))}>
        重新加载
      </Button>
    </Flex>
  );
}
