import {
  BellOutlined,
  KeyOutlined,
  LockOutlined,
  MailOutlined,
  RobotOutlined,
  UnlockOutlined,
  WarningOutlined,
} from '@ant-design/icons';
import { useState, type ReactNode } from 'react';
import { notices, type Notice } from '../api';
import { useEvent, useQuery } from '../frame/hooks';

const ICONS: Record<Notice['icon'], ReactNode> = {
  ai: <RobotOutlined />,
  approval: <BellOutlined />,
  lock: <LockOutlined />,
  unlock: <UnlockOutlined />,
  mail: <MailOutlined />,
  key: <KeyOutlined />,
  warn: <WarningOutlined />,
};

export default function NoticeStrip() {
  const atStart = useQuery(notices.snapshot);
  const [pushed, setPushed] = useState<Notice[]>();
  useEvent('notice-strip://items', setPushed);

  return (
    <div
      className="notice-strip"
      role="status"
      onPointerEnter={() => notices.hover(true)}
      onPointerLeave={() => notices.hover(false)}
    >
      {(pushed ?? atStart.data)?.map(({ id, level, icon, text, sub, count }) => (
        <button key={id} className={`notice ${level}`} onClick={() => notices.open(id)}>
          {ICONS[icon]}
          <span className="ellipsis">
            {text} <span className="note">{sub}</span>
          </span>
          {count > 1 && <span className="note push-right">×{count}</span>}
        </button>
      ))}
    </div>
  );
}
