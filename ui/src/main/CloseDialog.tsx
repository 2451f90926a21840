import { Checkbox, Flex, Modal, Typography } from 'antd';
import { useState } from 'react';
import { currentWindow, program, store, system } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useCover } from '../frame/cover';
import { useEvent } from '../frame/hooks';

const ABOVE_ALL_DIALOGS = 1950;

export function CloseDialog() {
  const [open, setOpen] = useState(false);
  const [remember, setRemember] = useState(false);
  // Without a tray a hidden window could come back only with another launch: it is minimised instead.
  const [tray, setTray] = useState(true);
  useCover(open);
  useEvent('show-close-dialog', (payload) => {
    setTray(payload.tray);
    setOpen(true);
    void system.acknowledgeCloseDialog();
  });

  async function choose(behavior: 'minimize' | 'exit') {
    if (remember) await store.set('closeBehavior', behavior);
    setOpen(false);
    if (behavior === 'exit') await program.exit();
    else await (tray ? currentWindow.hide() : currentWindow.minimize());
  }

  if (!open) return null;
  return (
    <Modal
      open
      centered
      width={440}
      zIndex={ABOVE_ALL_DIALOGS}
      title="关闭 Tavik"
      footer={null}
      onCancel={() => setOpen(false)}
    >
      <Typography.Paragraph type="secondary">
        {tray
          ? '收进托盘后 AI 客户端仍可使用金库；退出后则不能。'
          : '桌面上没有系统托盘。最小化后 AI 客户端仍可使用金库，窗口可从任务栏或窗口切换找回；退出后则不能。'}
      </Typography.Paragraph>
      <Flex gap={8} align="center">
        <Checkbox checked={remember} onChange={(event) => setRemember(event.target.checked)}>
          记住我的选择
        </Checkbox>
        <ActionButton className="push-right" action={() => choose('exit')}>
          退出
        </ActionButton>
        <ActionButton type="primary" action={() => choose('minimize')}>
          {tray ? '收进托盘' : '最小化'}
        </ActionButton>
      </Flex>
    </Modal>
  );
}
