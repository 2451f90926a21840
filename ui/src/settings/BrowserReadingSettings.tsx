import { Select, Space } from 'antd';
import { config, defaultBrowser, llm } from '../api';
import { ActionButton, ActionSwitch } from '../frame/ActionButton';
import { useAction, useQuery } from '../frame/hooks';
import { Loaded, Row } from '../frame/Page';

/** The desktop's default browser, the address bar's suggestions and the model that translates pages. */
export function BrowserReadingSettings() {
  return (
    <>
      <DefaultBrowser />
      <SearchSuggest />
      <TranslateEngine />
    </>
  );
}

function DefaultBrowser() {
  const status = useQuery(defaultBrowser.status);
  return (
    <Loaded query={status}>
      {(state) => (
        <Row
          title="默认浏览器"
          note={
            state.is_default
              ? '网页链接和网页文件由 Tavik 的内置浏览器打开。'
              : state.registered
                ? '桌面已知道 Tavik 是浏览器，但打开链接用的是别的程序。'
                : '设为默认后，其他程序里点开的网页链接会在 Tavik 的内置浏览器里打开。'
          }
        >
          <Space>
            {state.registered ? (
              <ActionButton size="small" action={() => defaultBrowser.unregister().then(status.reload)}>
                不再作为浏览器
              </ActionButton>
            ) : null}
            {!state.is_default && (
              <ActionButton size="small" type="primary" action={() => defaultBrowser.register().then(status.reload)}>
                设为默认浏览器
              </ActionButton>
            )}
            <ActionButton size="small" action={defaultBrowser.openSettings}>
              打开系统设置
            </ActionButton>
          </Space>
        </Row>
      )}
    </Loaded>
  );
}

function SearchSuggest() {
  const stored = useQuery(() => config.get('browser.search_suggest'));
  return (
    <Row title="地址栏搜索联想" note="输入时向所选搜索引擎要联想词，请求走当前环境自己的出口。">
      <ActionSwitch
        label="地址栏搜索联想"
        checked={stored.data === 'true'}
        action={(on) => config.set('browser.search_suggest', String(on)).then(stored.reload)}
      />
    </Row>
  );
}

function TranslateEngine() {
  const stored = useQuery(() => config.get('browser.translate_engine'));
  const profiles = useQuery(llm.profiles);
  const { run } = useAction();
  const options = [
    { value: '', label: '当前启用的模型' },
    ...(profiles.data ?? []).map((profile) => ({ value: `ai:${profile.id}`, label: profile.name })),
  ];
  return (
    <Row title="网页翻译用的模型" note="网页的文字会发给这个模型翻译。">
      <Select
        aria-label="网页翻译用的模型"
        style={{ minWidth: 180 }}
        size="small"
        value={stored.data ?? ''}
        options={options}
        onChange={(value: string) => run(() => config.set('browser.translate_engine', value).then(stored.reload))}
      />
    </Row>
  );
}
