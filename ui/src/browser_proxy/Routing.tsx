import { DeleteOutlined, PlusOutlined } from '@ant-design/icons';
import { Alert, App, Button, Flex, Input, Radio, Select, Switch, Table, type TableColumnsType } from 'antd';
import { useState } from 'react';
import { browserProxy, type BrowserProxySettings, type ParsedProxyRules, type ProxyRule } from '../api';
import { ActionButton, IconButton } from '../frame/ActionButton';
import { useAction, useQuery } from '../frame/hooks';
import { Loaded, Row, Section } from '../frame/Page';
import { useLeaveGuard } from '../frame/route';
import { ACTIONS, MODES } from './labels';
import { RulesImport } from './RulesImport';

export function Routing() {
  const stored = useQuery(browserProxy.settings);
  const overview = useQuery(browserProxy.overview);
  const reload = () => Promise.all([stored.reload(), overview.reload()]);
  return (
    <Loaded query={stored}>
      {(settings) => (
        <>
          {overview.data && (
            <Alert
              type="info"
              showIcon
              title={
                `本机代理${overview.data.running ? '已在运行' : '还没有启动（内置浏览器打开时启动）'}；` +
                `上游：${overview.data.upstream ?? '无'}` +
                (overview.data.upstream_source === 'system' ? '（系统代理）' : '') +
                `；${overview.data.rule_count} 条规则在用，订阅共 ${overview.data.sub_rule_count} 条`
              }
            />
          )}
          <SettingsForm key={JSON.stringify(settings)} settings={settings} onSaved={reload} />
        </>
      )}
    </Loaded>
  );
}

function SettingsForm({ settings, onSaved }: { settings: BrowserProxySettings; onSaved: () => Promise<unknown> }) {
  const [draft, setDraft] = useState(settings);
  const [importing, setImporting] = useState(false);
  const { run, busy } = useAction();
  const { message } = App.useApp();
  const changed = JSON.stringify(draft) !== JSON.stringify(settings);
  useLeaveGuard(changed);
  const setRule = (index: number, rule: Partial<ProxyRule>) =>
    setDraft({ ...draft, rules: draft.rules.map((old, at) => (at === index ? { ...old, ...rule } : old)) });
  const save = () => run(() => browserProxy.save(draft).then(onSaved), '已保存');

  async function exportRules() {
    const text = await browserProxy.exportRules();
    await navigator.clipboard.writeText(text);
    message.success('规则文本已复制，可以粘贴到代理切换扩展里');
  }

  function take(parsed: ParsedProxyRules) {
    setDraft({
      ...draft,
      rules: [...draft.rules, ...parsed.rules],
      default_action: parsed.default_action ?? draft.default_action,
      server: draft.server || parsed.upstream || '',
    });
    setImporting(false);
  }

  const columns: TableColumnsType<ProxyRule & { index: number }> = [
    {
      title: '条件',
      render: (_, rule) => (
        <Input
          size="small"
          aria-label={`第 ${rule.index + 1} 条规则的条件`}
          value={rule.condition}
          placeholder="*.example.com"
          onChange={(event) => setRule(rule.index, { condition: event.target.value })}
        />
      ),
    },
    {
      title: '去向',
      width: 110,
      render: (_, rule) => (
        <Select
          size="small"
          options={ACTIONS}
          value={rule.action}
          onChange={(action) => setRule(rule.index, { action })}
        />
      ),
    },
    {
      title: '备注',
      width: 180,
      render: (_, rule) => (
        <Input
          size="small"
          value={rule.note ?? ''}
          onChange={(event) => setRule(rule.index, { note: event.target.value || null })}
        />
      ),
    },
    {
      title: '启用',
      width: 60,
      render: (_, rule) => (
        <Switch size="small" checked={rule.enabled} onChange={(enabled) => setRule(rule.index, { enabled })} />
      ),
    },
    {
      width: 44,
      render: (_, rule) => (
        <IconButton
          label="删除这条规则"
          icon={<DeleteOutlined />}
          onClick={() => setDraft({ ...draft, rules: draft.rules.filter((_, at) => at !== rule.index) })}
        />
      ),
    },
  ];

  return (
    <>
      <Section title="代理模式">
        <Radio.Group
          value={draft.mode}
          onChange={(event) => setDraft({ ...draft, mode: event.target.value })}
          options={MODES.map(({ value, label }) => ({ value, label }))}
        />
        <div className="note">{MODES.find((mode) => mode.value === draft.mode)?.note}</div>
        <Row title="上游代理" note="留空则用系统代理。http:// 可以省略，端口不能省略。">
          <Input
            aria-label="上游代理"
            style={{ width: 320 }}
            value={draft.server}
            placeholder="127.0.0.1:7890 或 socks5://user:pass@host:1080"
            onChange={(event) => setDraft({ ...draft, server: event.target.value })}
          />
        </Row>
        <Row title="没有规则命中时" note="只在“按规则”模式下用到。">
          <Radio.Group
            value={draft.default_action}
            options={ACTIONS}
            onChange={(event) => setDraft({ ...draft, default_action: event.target.value })}
          />
        </Row>
      </Section>
      <Section
        title="规则"
        extra={
          <Flex gap={8}>
            <Button size="small" onClick={() => setImporting(true)}>
              从文本导入…
            </Button>
            <ActionButton size="small" action={exportRules}>
              导出为文本
            </ActionButton>
            <Button
              size="small"
              icon={<PlusOutlined />}
              onClick={() =>
                setDraft({
                  ...draft,
                  rules: [...draft.rules, { condition: '', action: 'proxy', enabled: true, note: null }],
                })
              }
            >
              加一条
            </Button>
          </Flex>
        }
      >
        <div className="note">从上往下，第一条命中的规则决定去向。</div>
        <Table
          rowKey="index"
          size="small"
          tableLayout="fixed"
          pagination={false}
          columns={columns}
          dataSource={draft.rules.map((rule, index) => ({ ...rule, index }))}
          locale={{ emptyText: '还没有规则' }}
        />
      </Section>
      <Flex gap={8}>
        <Button type="primary" disabled={!changed} loading={busy} onClick={save}>
          保存
        </Button>
        <Button disabled={!changed} onClick={() => setDraft(settings)}>
          还原
        </Button>
      </Flex>
      {importing && <RulesImport onTake={take} onClose={() => setImporting(false)} />}
    </>
  );
}
