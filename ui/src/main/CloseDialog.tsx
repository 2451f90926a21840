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
  useCover(open);
  useEvent('show-close-dialog', () => {
    setOpen(true);
    void system.acknowledgeCloseDialog();
  });

  async function choose(behavior: 'minimize' | 'exit') {
    if (remember) await store.set('closeBehavior', behavior);
    setOpen(false);
    await (behavior === 'exit' ? program.exit() : currentWindow.hide());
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
      <Typography.Paragraph type="secondary">收进托盘后 AI 客户端仍可使用金库；退出后则不能。</Typography.Paragraph>
      <Flex gap={8} align="center">
        <Checkbox checked={remember} onChange={(event) => setRemember(event.target.checked)}>
          记住我的选择
        </Checkbox>
        <ActionButton className="push-right" action={() => choose('exit')}>
          退出
        </ActionButton>
        <ActionButton type="primary" action={() => choose('minimize')}>
          收进托盘
        </ActionButton>
      </Flex>
    </Modal>
  );
}
