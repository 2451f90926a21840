import { Button, Descriptions, Flex, Input } from 'antd';
import { useState } from 'react';
import { browserProxy, errorMessage, type ProxyAction, type SiteProxyStatus } from '../api';
import { useAction } from '../frame/hooks';
import { Row, Section } from '../frame/Page';
import { REASONS, actionLabel } from './labels';

/** How one site is routed, and a choice for it alone: until the program ends, or as a rule at the top. */
export function SiteChoice() {
  const [address, setAddress] = useState('');
  const [status, setStatus] = useState<SiteProxyStatus>();
  const [error, setError] = useState<string>();
  const { run, busy } = useAction();

  const look = () =>
    browserProxy.siteStatus(address.trim()).then(
      (found) => {
        setStatus(found);
        setError(undefined);
      },
      (failure: unknown) => {
        setStatus(undefined);
        setError(errorMessage(failure));
      },
    );
  const choose = (action: ProxyAction | null, temporary: boolean) =>
    run(() => browserProxy.setSite(address.trim(), action, temporary).then(setStatus), '已设置');

  return (
    <Section title="单个网站">
      <Flex gap={8}>
        <Input
          aria-label="网页地址"
          value={address}
          placeholder="https://www.example.com/"
          onChange={(event) => setAddress(event.target.value)}
          onPressEnter={look}
        />
        <Button onClick={look} disabled={!address.trim()}>
          查看
        </Button>
      </Flex>
      {error && <div className="error-text">{error}</div>}
      {status && (
        <>
          <Descriptions size="small" column={1} bordered>
            <Descriptions.Item label="网站">{status.site}</Descriptions.Item>
            <Descriptions.Item label="去向">
              {actionLabel(status.route)}
              {status.action === 'proxy' && status.route === 'direct' && '（想走代理，但没有可用的上游，会被拦下）'}
            </Descriptions.Item>
            <Descriptions.Item label="原因">
              {REASONS[status.reason]}
              {status.rule && `：${status.rule}`}
              {status.sub_name && `（${status.sub_name}）`}
            </Descriptions.Item>
            <Descriptions.Item label="上游">{status.upstream ?? '无'}</Descriptions.Item>
          </Descriptions>
          {status.reason !== 'local' && (
            <>
              <ChoiceRow
                title="本次运行"
                note={status.temp ? `现在：${actionLabel(status.temp)}` : '退出程序后失效'}
                words={['这次走代理', '这次直连', '清除']}
                chosen={status.temp}
                busy={busy}
                choose={(action) => choose(action, true)}
              />
              <ChoiceRow
                title="一直这样"
                note={status.pinned ? `规则：${actionLabel(status.pinned)}` : '作为第一条规则保存'}
                words={['一直走代理', '一直直连', '删除规则']}
                chosen={status.pinned}
                busy={busy}
                choose={(action) => choose(action, false)}
              />
            </>
          )}
        </>
      )}
    </Section>
  );
}

interface ChoiceRowProps {
  title: string;
  note: string;
  /** The buttons for the proxy, for a direct connection, and for taking the choice back. */
  words: [string, string, string];
  chosen: ProxyAction | null;
  busy: boolean;
  choose: (action: ProxyAction | null) => void;
}

function ChoiceRow({ title, note, words: [proxy, direct, clear], chosen, busy, choose }: ChoiceRowProps) {
  return (
    <Row title={title} note={note}>
      <Button size="small" disabled={busy} onClick={() => choose('proxy')}>
        {proxy}
      </Button>
      <Button size="small" disabled={busy} onClick={() => choose('direct')}>
        {direct}
      </Button>
      <Button size="small" disabled={busy || !chosen} onClick={() => choose(null)}>
        {clear}
      </Button>
    </Row>
  );
}
