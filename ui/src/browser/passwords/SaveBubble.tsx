import { Button, Input, Space, theme, Typography } from 'antd';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { browserPasswords, saveBubble, type PromptView } from '../../api';
import { useAction, useEvent } from '../../frame/hooks';

/** The small window beside a browser window's key that offers to keep a login that the page just accepted. */
export default function SaveBubble() {
  const [prompt, setPrompt] = useState<PromptView | null>(null);
  const [account, setAccount] = useState('');
  const box = useRef<HTMLDivElement>(null);
  const { run } = useAction();
  const { token } = theme.useToken();

  useEffect(() => {
    void saveBubble.payload().then(setPrompt);
  }, []);
  useEvent('pw-bubble://payload', setPrompt);
  useEffect(() => setAccount(prompt?.account ?? ''), [prompt?.id]);
  // Shown once drawn, as tall as what it holds; the styles that arrive after the first drawing change that height.
  useLayoutEffect(() => {
    const element = box.current;
    if (!prompt || !element) return;
    let last = 0;
    const present = () => {
      const height = Math.ceil(element.getBoundingClientRect().height);
      if (height === last) return;
      last = height;
      void saveBubble.present(height);
    };
    present();
    const observer = new ResizeObserver(present);
    observer.observe(element);
    return () => observer.disconnect();
  }, [prompt?.id]);

  if (!prompt) return null;
  const answer = (work: () => Promise<unknown>) => run(() => work().then(() => saveBubble.hide()));
  const update = prompt.kind === 'update';
  return (
    // Our windows draw nothing of their own beneath the page: the bubble paints its card itself.
    <div
      ref={box}
      className="save-bubble"
      style={{ padding: 12, background: token.colorBgElevated, border: `1px solid ${token.colorBorderSecondary}` }}
    >
      <Typography.Title level={5} style={{ marginTop: 0 }}>
        {update ? `更新 ${prompt.cred_name} 的密码？` : '保存密码？'}
      </Typography.Title>
      <Typography.Paragraph type="secondary" style={{ marginBottom: 8 }}>
        {prompt.site}
        {prompt.insecure && '（这个网页没有加密）'}
      </Typography.Paragraph>
      {!update && (
        <Input
          aria-label="账号"
          placeholder="账号"
          value={account}
          onChange={(event) => setAccount(event.target.value)}
          style={{ marginBottom: 8 }}
        />
      )}
      <Space wrap>
        <Button
          type="primary"
          onClick={() =>
            answer(() => (update ? browserPasswords.update(prompt.id) : browserPasswords.save(prompt.id, account)))
          }
        >
          {update ? '更新' : '保存'}
        </Button>
        <Button onClick={() => answer(() => browserPasswords.dismiss(prompt.id, false))}>不用了</Button>
        {!update && (
          <Button type="link" onClick={() => answer(() => browserPasswords.dismiss(prompt.id, true))}>
            这个网站一律不保存
          </Button>
        )}
      </Space>
    </div>
  );
}
