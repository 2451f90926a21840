import { Alert, Flex, Modal, Typography } from 'antd';
import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from 'react';
import { errorCode, revealAuth } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useCover } from '../frame/cover';
import { Declined, useQuery } from '../frame/hooks';
import { Loaded } from '../frame/Page';
import { PasswordCheck } from './PasswordCheck';

type WithReveal = <Result>(work: () => Promise<Result>) => Promise<Result>;

const RevealContext = createContext<WithReveal>((work) => work());

/** Runs a command that releases a secret; when the program wants proof of identity first, asks for it and retries. */
export const useReveal = () => useContext(RevealContext);

export function RevealProvider({ children }: { children: ReactNode }) {
  const [waiting, setWaiting] = useState<((passed: boolean) => void)[]>([]);

  const withReveal: WithReveal = useCallback(async (work) => {
    try {
      return await work();
    } catch (error) {
      if (errorCode(error) !== 'REVEAL_AUTH_REQUIRED') throw error;
    }
    const passed = await new Promise<boolean>((answer) => setWaiting((others) => [...others, answer]));
    if (!passed) throw new Declined();
    return work();
  }, []);

  function settle(passed: boolean) {
    for (const answer of waiting) answer(passed);
    setWaiting([]);
  }

  return (
    <RevealContext value={withReveal}>
      {children}
      {waiting.length > 0 && <RevealPrompt onDone={settle} />}
    </RevealContext>
  );
}

const ABOVE_OTHER_DIALOGS = 1900;

function RevealPrompt({ onDone }: { onDone: (passed: boolean) => void }) {
  useCover(true);
  const status = useQuery(revealAuth.status);
  return (
    <Modal
      open
      centered
      width={400}
      zIndex={ABOVE_OTHER_DIALOGS}
      title="验证身份"
      footer={null}
      onCancel={() => onDone(false)}
    >
      <Loaded query={status}>
        {({ passwordAvailable, helloAvailable }) => (
          <Flex vertical gap={12}>
            <Typography.Text type="secondary">这一步会接触密钥明文。验证一次，5 分钟内不再询问。</Typography.Text>
            {passwordAvailable && (
              <PasswordCheck okText="验证" check={revealAuth.withPassword} onPassed={() => onDone(true)} />
            )}
            {helloAvailable && (
              <ActionButton size="large" action={() => revealAuth.withAccount().then(() => onDone(true))}>
                用系统账户验证
              </ActionButton>
            )}
            {!passwordAvailable && !helloAvailable && (
              <Alert
                type="warning"
                showIcon
                title="还没有可用的验证方式。请先在主窗口的「设置 → 安全」里设置应用锁密码。"
              />
            )}
          </Flex>
        )}
      </Loaded>
    </Modal>
  );
}

const REVEAL_CHECK_MS = 2000;

/** Holds revealed plaintext, and forgets it as soon as the program stops allowing reveals. */
export function useRevealed<Value>() {
  const [value, setValue] = useState<Value>();
  const shown = value !== undefined;
  useEffect(() => {
    if (!shown) return;
    const timer = setInterval(async () => {
      const status = await revealAuth.status().catch(() => undefined);
      if (!status?.unlocked) setValue(undefined);
    }, REVEAL_CHECK_MS);
    return () => clearInterval(timer);
  }, [shown]);
  return [value, setValue] as const;
}
