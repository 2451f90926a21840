import { DownOutlined } from '@ant-design/icons';
import { Alert, Button, Collapse, Descriptions, Dropdown, Flex, Progress, Tag, Typography } from 'antd';
import { useEffect, useState, type MouseEvent } from 'react';
import { approvals, type ApprovalRequest, type Decision, type Risk } from '../api';
import { useAction, useSecondsUntil } from '../frame/hooks';

const RISKS: Record<Risk, { label: string; color: string }> = {
  high: { label: '高风险', color: 'error' },
  medium: { label: '中风险', color: 'warning' },
  low: { label: '低风险', color: 'success' },
};

// The window appears under whatever the person is doing: a click or key meant for something else must not approve.
const ARMING_MS = 700;

function exemptionsFor({
  exemptible,
  exempt_scope,
  batch_items,
}: ApprovalRequest): { label: string; decision: Decision }[] {
  if (!exemptible || batch_items) return [];
  const offers: { label: string; decision: Decision }[] = [
    { label: '5 分钟内，最多 10 次', decision: { approve_timed: { minutes: 5, max_uses: 10 } } },
    { label: '15 分钟内', decision: { approve_timed: { minutes: 15 } } },
    { label: '1 小时内', decision: { approve_timed: { minutes: 60 } } },
  ];
  // A scope can only be exempted for a time.
  return exempt_scope ? offers : [...offers, { label: '直到 Tavik 退出', decision: 'approve_session' }];
}

function credentialOf(request: ApprovalRequest) {
  return /^ {2}"credential_name": "(.*)",?$/m.exec(request.args_preview)?.[1];
}

function Facts({ request }: { request: ApprovalRequest }) {
  const facts = [...(request.action_summary?.facts ?? [])];
  const credential = credentialOf(request);
  if (credential && !facts.some(({ value }) => value === credential)) facts.push({ label: '凭据', value: credential });
  facts.push({ label: '能力', value: request.capability_name }, { label: '调用方', value: request.caller ?? '未知' });
  return (
    <Descriptions
      size="small"
      column={1}
      className="facts"
      items={facts.map(({ label, value }) => ({ label, children: value }))}
    />
  );
}

function BatchItems({ items }: { items: NonNullable<ApprovalRequest['batch_items']> }) {
  return (
    <ol className="batch">
      {items.map(({ method, url, body }, index) => (
        <li key={index}>
          <Tag color={method === 'GET' || method === 'HEAD' ? undefined : 'warning'}>{method}</Tag> <code>{url}</code>
          {body && <div className="note">{body}</div>}
        </li>
      ))}
    </ol>
  );
}

interface ApprovalPromptProps {
  request: ApprovalRequest;
  /** Unix seconds at which the request was first shown. */
  shownAt: number;
  onDecided?: () => void;
}

export function ApprovalPrompt({ request, shownAt, onDecided }: ApprovalPromptProps) {
  const summary = request.action_summary;
  const secondsLeft = useSecondsUntil(shownAt + request.timeout_secs);
  const { run, busy } = useAction();
  const [armed, setArmed] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setArmed(true), ARMING_MS);
    return () => clearTimeout(timer);
  }, []);

  const decide = (decision: Decision) =>
    run(async () => {
      await (request.batch_id
        ? approvals.resolveBatch(request.batch_id, decision)
        : approvals.resolve(request.request_id, decision));
      onDecided?.();
    });

  // Tab and then Space or Enter is ordinary typing, so from the keyboard approving takes Ctrl as well.
  const approveByPointer = (event: MouseEvent) => event.detail > 0 && decide('approve');
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.repeat) return;
      if (event.key === 'Escape') void decide('deny');
      if (armed && event.ctrlKey && event.shiftKey && event.key === 'Enter') void decide('approve');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const offers = exemptionsFor(request).map(({ label, decision }) => ({
    key: label,
    label,
    onClick: () => decide(decision),
  }));
  const offersTitle = `不再询问：${request.exempt_scope ?? `${request.capability_name} 的全部调用`}`;

  return (
    <div className="approval">
      <Flex vertical gap={14} className="approval-body">
        <div>
          <Flex align="center" gap={10}>
            <h1>{summary?.verb ?? `调用 ${request.capability_name}`}</h1>
            {summary && <Tag color={RISKS[summary.risk].color}>{RISKS[summary.risk].label}</Tag>}
          </Flex>
          {summary ? (
            <div className="approval-target">{summary.target}</div>
          ) : (
            <Typography.Paragraph type="secondary" ellipsis={{ rows: 3, expandable: true }}>
              {request.capability_description}
            </Typography.Paragraph>
          )}
        </div>
        {summary?.consequence && (
          <Alert showIcon type={summary.risk === 'high' ? 'error' : 'warning'} title={summary.consequence} />
        )}
        <Facts request={request} />
        {request.batch_items && <BatchItems items={request.batch_items} />}
        <Collapse
          size="small"
          defaultActiveKey={summary ? [] : ['args']}
          items={[{ key: 'args', label: '完整参数', children: <pre>{request.args_preview}</pre> }]}
        />
      </Flex>
      <div className="approval-footer">
        <Progress
          size="small"
          showInfo={false}
          aria-label="剩余时间"
          status={secondsLeft <= 5 ? 'exception' : 'normal'}
          percent={(100 * secondsLeft) / request.timeout_secs}
        />
        <Flex justify="space-between" className="note">
          <span>{secondsLeft} 秒后自动拒绝</span>
          <span>Esc 拒绝 · Ctrl+Shift+Enter 批准</span>
        </Flex>
        <Flex gap={8} justify="end">
          <Button size="large" disabled={busy} onClick={() => decide('deny')}>
            拒绝
          </Button>
          {offers.length > 0 && (
            <Dropdown
              trigger={['click']}
              placement="topRight"
              disabled={!armed || busy}
              rootClassName="exemption-menu"
              menu={{ items: [{ type: 'group', label: offersTitle, children: offers }] }}
            >
              <Button size="large" icon={<DownOutlined />} iconPlacement="end">
                批准并免审
              </Button>
            </Dropdown>
          )}
          <Button
            size="large"
            type="primary"
            danger={summary?.risk === 'high'}
            disabled={!armed || busy}
            onClick={approveByPointer}
          >
            {request.batch_items ? `批准这 ${request.batch_items.length} 个请求` : '批准一次'}
          </Button>
        </Flex>
      </div>
    </div>
  );
}
