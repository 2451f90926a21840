import { KeyOutlined } from '@ant-design/icons';
import { Dropdown, type MenuProps } from 'antd';
import { useRef, useState } from 'react';
import {
  browserPasswords,
  generate,
  saveBubble,
  type MatchedCredential,
  type PromptView,
  type TabInfo,
} from '../../api';
import { IconButton } from '../../frame/ActionButton';
import { useAction, useEvent } from '../../frame/hooks';
import { useCover } from '../../frame/cover';
import { generatorRules } from './fillMenu';
import { NeverSaveDialog, OtherLoginsDialog } from './LoginsDialog';

/**
 * The key at the end of the address bar: the vault's logins for the page, its one-time codes and a generated password
 * to fill, and the anchor of the bubble that offers to save a login.
 */
export function KeyButton({ active, label }: { active: TabInfo | undefined; label: string }) {
  const { run } = useAction();
  const anchor = useRef<HTMLSpanElement>(null);
  const [open, setOpen] = useState(false);
  const [logins, setLogins] = useState<MatchedCredential[]>([]);
  const [shown, setShown] = useState<string | null>(null);
  const [waiting, setWaiting] = useState<PromptView[]>([]);
  const [dialog, setDialog] = useState<'other' | 'never' | null>(null);
  useCover(open);
  const live = active !== undefined && !active.blank && /^https?:/i.test(active.url);

  const showBubble = (prompt: PromptView) => {
    const rect = anchor.current?.getBoundingClientRect();
    const place = rect ? { x: rect.x, y: rect.y, w: rect.width, h: rect.height } : { x: 0, y: 0, w: 0, h: 0 };
    setShown(prompt.id);
    return saveBubble.show(place, prompt);
  };
  useEvent('browser://password-prompt', (prompt) => {
    const mine = active?.id === prompt.tab_id || active === undefined;
    if (mine) void showBubble(prompt);
  });
  useEvent('browser://password-prompt-cleared', (ids) => {
    if (shown && ids.includes(shown)) void saveBubble.hide();
  });
  useEvent('browser://pw-bubble-hidden', () => setShown(null));
  useEvent('browser://context-fill', ({ window, cred_id }) => {
    if (window !== label || !active) return;
    run(() => browserPasswords.fillSelected({ cred_id, tab_id: active.id, page_url: active.url, field: 'all' }));
  });

  const fill = (credential: MatchedCredential, field: 'all' | 'otp') =>
    run(() => (field === 'otp' ? browserPasswords.fillTotp(credential.id) : browserPasswords.fill(credential.id)));
  const fillGenerated = () =>
    run(async () => {
      const rules = await browserPasswords.rules(active!.id, active!.url);
      const value = await generate.password(generatorRules(rules));
      await browserPasswords.fillGenerated({ tab_id: active!.id, page_url: active!.url, value });
    });

  const items: NonNullable<MenuProps['items']> = [];
  // Offers of this tab that are still open, for a bubble that was closed unanswered.
  for (const prompt of waiting.filter((prompt) => prompt.tab_id === active?.id))
    items.push({
      key: `prompt-${prompt.id}`,
      label: prompt.kind === 'update' ? `更新 ${prompt.cred_name} 的密码…` : `保存 ${prompt.site} 的密码…`,
      onClick: () => run(() => showBubble(prompt)),
    });
  for (const login of logins) {
    items.push({
      key: `fill-${login.id}`,
      label: `填充 ${login.account ?? login.name}`,
      onClick: () => fill(login, 'all'),
    });
    if (login.has_totp)
      items.push({
        key: `otp-${login.id}`,
        label: `填入 ${login.account ?? login.name} 的动态码`,
        onClick: () => fill(login, 'otp'),
      });
  }
  if (logins.length === 0) items.push({ key: 'none', label: '这个网站没有保存的账号', disabled: true });
  items.push(
    { type: 'divider' },
    { key: 'generate', label: '生成密码并填入', onClick: fillGenerated },
    { key: 'other', label: '填充其他账号…', onClick: () => setDialog('other') },
    { key: 'never', label: '不保存密码的网站…', onClick: () => setDialog('never') },
  );

  return (
    <>
      {dialog === 'other' && active && <OtherLoginsDialog tab={active} onClose={() => setDialog(null)} />}
      {dialog === 'never' && <NeverSaveDialog onClose={() => setDialog(null)} />}
      <Dropdown
        trigger={['click']}
        disabled={!live}
        menu={{ items, onClick: () => setOpen(false) }}
        open={open}
        onOpenChange={(next) => {
          setOpen(next);
          if (next && active) {
            run(() => browserPasswords.match(active.url).then(setLogins));
            run(() => browserPasswords.prompts().then(setWaiting));
          }
        }}
      >
        <span ref={anchor} className="browser-key">
          <IconButton label="账号与密码" icon={<KeyOutlined />} disabled={!live} />
        </span>
      </Dropdown>
    </>
  );
}
