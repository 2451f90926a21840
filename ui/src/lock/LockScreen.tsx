import { LockOutlined } from '@ant-design/icons';
import { Flex, Typography } from 'antd';
import { useState } from 'react';
import { appLock, revealAuth, type LockStatus } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useQuery } from '../frame/hooks';
import { PasswordCheck } from './PasswordCheck';

export function LockScreen({ status, onUnlocked }: { status: LockStatus; onUnlocked: () => void }) {
  const [hint, setHint] = useState<string>();
  // A reset proves the person through the system's account check, which not every desktop has.
  const verifier = useQuery(revealAuth.status);
  const canReset = verifier.data?.helloAvailable === true;
  return (
    <main className="centered">
      <Flex vertical gap={16} className="lock-screen">
        <LockOutlined className="lock-icon" />
        <div>
          <h1>Tavik 已锁定</h1>
          <Typography.Text type="secondary">AI 客户端不受影响，需要审批的调用仍会弹窗</Typography.Text>
        </div>
        <PasswordCheck okText="解锁" lockedUntil={status.lockedUntil} check={appLock.unlock} onPassed={onUnlocked} />
        {hint && <Typography.Text>提示：{hint}</Typography.Text>}
        <Flex justify="center">
          {status.hasHint && !hint && (
            <ActionButton type="link" action={async () => setHint(await appLock.hint())}>
              显示密码提示
            </ActionButton>
          )}
          {canReset && (
            <ActionButton
              type="link"
              action={appLock.resetViaAccount}
              confirm={{
                title: '用系统账户重置应用锁？',
                content: '验证本机账户的密码后，应用锁会被关闭。金库里的凭据不受影响。',
                okText: '验证并重置',
              }}
            >
              忘记密码
            </ActionButton>
          )}
        </Flex>
        {verifier.data && !canReset && (
          <Typography.Text type="secondary" className="note">
            忘记密码时无法在这里重置：这台电脑没有可用的系统账户验证（需要 polkit 和一个身份验证代理）。
          </Typography.Text>
        )}
      </Flex>
    </main>
  );
}
