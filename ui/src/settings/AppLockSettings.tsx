import { Button, Input, Select, Tag } from 'antd';
import { useState } from 'react';
import { appLock, revealAuth, type LockPolicy } from '../api';
import { ActionButton, ActionSwitch } from '../frame/ActionButton';
import { formatDuration } from '../frame/format';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { useAction, useInterval, useQuery } from '../frame/hooks';
import { NewPasswordFields } from '../frame/inputs';
import { Row, Section } from '../frame/Page';
import { useAppLock } from '../lock/useAppLock';

const CHANGES = {
  setUp: { title: '设置应用锁密码', apply: (v: Passwords) => appLock.setUp(v.password, v.hint ?? '') },
  change: {
    title: '修改应用锁密码',
    apply: (v: Passwords) => appLock.changePassword(v.current, v.password, v.hint ?? ''),
  },
  disable: { title: '关闭应用锁', apply: (v: Passwords) => appLock.disable(v.current) },
};

interface Passwords {
  current: string;
  password: string;
  hint?: string;
}

export function AppLockSettings() {
  const { status, reload } = useAppLock();
  const [change, setChange] = useState<keyof typeof CHANGES>();

  return (
    <Section title="应用锁">
      <Row
        title={<>密码{status.enabled && <Tag color="success">已启用</Tag>}</>}
        note="锁住界面，也用于查看明文前的身份验证。锁定不影响 AI 客户端。"
      >
        {status.enabled && <Button onClick={() => setChange('change')}>修改密码</Button>}
        {status.enabled && <Button onClick={() => setChange('disable')}>关闭应用锁</Button>}
        {!status.enabled && (
          <Button type="primary" onClick={() => setChange('setUp')}>
            设置密码
          </Button>
        )}
      </Row>
      {status.enabled && <Policy policy={status.policy} save={(policy) => appLock.setPolicy(policy).then(reload)} />}
      <RevealWindow />
      {change && (
        <FormDialog
          title={CHANGES[change].title}
          okText="确定"
          width={420}
          submit={(values: Passwords) => CHANGES[change].apply(values).then(reload)}
          onClose={() => setChange(undefined)}
        >
          {change !== 'setUp' && (
            <FormItem name="current" label="当前密码" rules={[{ required: true }]}>
              <Input.Password autoFocus />
            </FormItem>
          )}
          {change !== 'disable' && (
            <>
              <NewPasswordFields label="新密码" autoFocus={change === 'setUp'} />
              <FormItem name="hint" label="密码提示" extra="锁屏上任何人都能看到。">
                <Input />
              </FormItem>
            </>
          )}
        </FormDialog>
      )}
    </Section>
  );
}

const IDLE_MINUTES = [0, 1, 5, 10, 30, 60, 240, 1440];
const OCCASIONS = [
  ['lockOnStart', '启动时锁定'],
  ['lockOnHide', '窗口隐藏时锁定'],
  ['lockOnSystemLock', '系统锁屏时锁定'],
] as const;

function Policy({ policy, save }: { policy: LockPolicy; save: (policy: LockPolicy) => Promise<void> }) {
  const { run } = useAction();
  const options = [...new Set([...IDLE_MINUTES, policy.idleMinutes])].map((minutes) => ({
    value: minutes,
    label: minutes === 0 ? '从不' : `${formatDuration(minutes * 60)}后`,
  }));
  return (
    <>
      <Row title="无操作时锁定">
        <Select
          className="filter"
          aria-label="无操作时锁定"
          options={options}
          value={policy.idleMinutes}
          onChange={(idleMinutes) => run(() => save({ ...policy, idleMinutes }))}
        />
      </Row>
      {OCCASIONS.map(([key, label]) => (
        <Row key={key} title={label}>
          <ActionSwitch label={label} checked={policy[key]} action={(on) => save({ ...policy, [key]: on })} />
        </Row>
      ))}
    </>
  );
}

function RevealWindow() {
  const { data, reload } = useQuery(revealAuth.status);
  useInterval(() => data?.unlocked && reload(), 1000);
  if (!data?.unlocked) return null;
  return (
    <Row title="现在查看明文无需再验证" note={`还剩 ${data.remainingSecs} 秒`}>
      <ActionButton action={() => revealAuth.revoke().then(reload)}>立即结束</ActionButton>
    </Row>
  );
}
