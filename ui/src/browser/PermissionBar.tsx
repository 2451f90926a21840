import { Alert, Button, Space } from 'antd';
import { useState } from 'react';
import { pageFeatures, permissionNames, type PermissionDecision, type PermissionPrompt } from '../api';
import { useAction, useEvent, useQuery } from '../frame/hooks';
import { PageWords } from './PageWords';

/** The prompts of the sites of the tab shown: the first waits above the page, the next after it is answered. */
export function PermissionBar({ tabId }: { tabId: number | undefined }) {
  const first = useQuery(pageFeatures.prompts);
  // Each change comes whole; until the first, what was pending when the page opened.
  const [pending, setPending] = useState<PermissionPrompt[]>();
  useEvent('browser://permission-prompts', setPending);
  const prompt = (pending ?? first.data ?? []).find((waiting) => waiting.tab_id === tabId);
  return prompt ? <Prompt key={prompt.id} prompt={prompt} /> : null;
}

function Prompt({ prompt }: { prompt: PermissionPrompt }) {
  const { run, busy } = useAction();
  const answer = (decision: PermissionDecision) => run(() => pageFeatures.respond(prompt.id, decision));
  // A window that the page tried to open by itself was refused already; the answer is for the site's next ones.
  const blocked = prompt.kinds.length === 1 && prompt.kinds[0] === 'popups';
  return (
    <Alert
      banner
      className="permission-bar"
      type="info"
      title={
        blocked ? (
          <>
            已拦截 <PageWords text={prompt.host} /> 自行打开的弹出窗口
          </>
        ) : (
          <>
            <PageWords text={prompt.host} /> 想使用你的{permissionNames(prompt.kinds)}
          </>
        )
      }
      description={prompt.geo_warning ? '网站拿到的是这台电脑的真实位置，不是这个环境的网络出口所在地。' : undefined}
      action={
        <Space>
          <Button size="small" type="primary" disabled={busy} onClick={() => answer('allow')}>
            {blocked ? '允许此网站的弹出窗口' : '允许'}
          </Button>
          {prompt.once && (
            <Button size="small" disabled={busy} onClick={() => answer('once')}>
              仅这次允许
            </Button>
          )}
          <Button size="small" danger disabled={busy} onClick={() => answer('deny')}>
            拒绝
          </Button>
          <Button size="small" type="text" disabled={busy} onClick={() => answer('dismiss')}>
            忽略
          </Button>
        </Space>
      }
    />
  );
}
