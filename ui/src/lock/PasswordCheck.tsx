import { Button, Flex, Input, Typography } from 'antd';
import { useState, type FormEvent } from 'react';
import type { UnlockOutcome } from '../api';
import { useAction, useSecondsUntil } from '../frame/hooks';

interface PasswordCheckProps {
  okText: string;
  lockedUntil?: number | null;
  check: (password: string) => Promise<UnlockOutcome>;
  onPassed: () => void;
}

/** Asks for the app-lock password, and counts a lock-out down. */
export function PasswordCheck({ okText, lockedUntil, check, onPassed }: PasswordCheckProps) {
  const [password, setPassword] = useState('');
  const [refusal, setRefusal] = useState<UnlockOutcome>();
  const wait = useSecondsUntil(refusal ? refusal.lockedUntil : lockedUntil);
  const { run, busy } = useAction();

  function submit(event: FormEvent) {
    event.preventDefault();
    void run(async () => {
      const outcome = await check(password);
      setPassword('');
      if (outcome.ok) onPassed();
      else setRefusal(outcome);
    });
  }

  return (
    <Flex component="form" vertical gap={12} onSubmit={submit}>
      <Input.Password
        autoFocus
        size="large"
        aria-label="应用锁密码"
        placeholder="应用锁密码"
        status={refusal && 'error'}
        value={password}
        onChange={(event) => setPassword(event.target.value)}
      />
      <Typography.Text type="danger" role="alert" className="hide-when-empty">
        {wait > 0 ? `尝试过多，请 ${wait} 秒后重试` : !refusal?.lockedUntil && refusal?.message}
      </Typography.Text>
      <Button type="primary" size="large" htmlType="submit" loading={busy} disabled={!password || wait > 0}>
        {okText}
      </Button>
    </Flex>
  );
}
