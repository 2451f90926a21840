import { BellOutlined, LockOutlined } from '@ant-design/icons';
import { Flex } from 'antd';
import { appLock, approvals, killSwitch } from '../api';
import { ActionButton, ActionSwitch } from '../frame/ActionButton';
import { useEvent, useQuery } from '../frame/hooks';
import { navigate } from '../frame/route';
import { useAppLock } from '../lock/useAppLock';
import { PAGES } from './pages';

export function Sidebar({ current }: { current: string }) {
  const lock = useAppLock();
  return (
    <aside className="sidebar">
      <nav>
        {PAGES.map(({ route, label, icon }) => (
          <button key={route} aria-current={route === current && 'page'} onClick={() => navigate(route)}>
            {icon}
            {label}
          </button>
        ))}
      </nav>
      <WaitingApprovals />
      <KillSwitch />
      {lock.status.enabled && (
        <ActionButton icon={<LockOutlined />} action={() => appLock.lock().then(lock.reload)}>
          锁定
        </ActionButton>
      )}
    </aside>
  );
}

function WaitingApprovals() {
  const { data: count, reload } = useQuery(approvals.count);
  useEvent('vault://approval-pending', reload);
  return (
    <ActionButton
      icon={<BellOutlined />}
      color="orange"
      variant={count ? 'solid' : 'text'}
      disabled={!count}
      action={approvals.focus}
    >
      {count ? `${count} 个待审批` : '没有待审批'}
    </ActionButton>
  );
}

function KillSwitch() {
  const { data: disabled, error, reload } = useQuery(killSwitch.isOn);
  useEvent('vault://ai-kill-switch-changed', reload);
  return (
    <div className={disabled ? 'kill-switch off' : 'kill-switch'}>
      <Flex justify="space-between" align="center">
        AI 总开关
        <ActionSwitch
          label="AI 总开关"
          checked={disabled === false}
          action={(on) => killSwitch.set(!on).then(reload)}
        />
      </Flex>
      <div className="note">{error ?? (disabled ? '已关闭，所有调用都被拒绝' : 'AI 可以调用能力')}</div>
    </div>
  );
}
