import { Tag, Tooltip, Typography } from 'antd';
import type { ReactNode } from 'react';
import { capabilities, type Capability, type Tier } from '../api';
import { ActionSwitch } from '../frame/ActionButton';
import { Row } from '../frame/Page';

export const TIERS: Record<Tier, { label: string; color?: string; meaning: string }> = {
  ask: { label: '需审批', color: 'orange', meaning: '每次调用都先弹窗问你' },
  notify: { label: '通知', color: 'blue', meaning: '直接执行，同时给你一条提示' },
  quiet: { label: '静默', meaning: '只读操作，直接执行，只记入审计' },
};

interface CapabilityRowProps {
  capability: Capability;
  tier: Tier;
  tags?: ReactNode;
  controls?: ReactNode;
  onChanged: () => Promise<void>;
}

export function CapabilityRow({ capability, tier, tags, controls, onChanged }: CapabilityRowProps) {
  const { label, color, meaning } = TIERS[tier];
  return (
    <Row
      title={
        <>
          <code>{capability.name}</code>
          <Tooltip title={meaning}>
            <Tag color={color}>{label}</Tag>
          </Tooltip>
          {tags}
        </>
      }
      note={
        <Typography.Text type="secondary" className="ellipsis" title={capability.description}>
          {capability.description}
        </Typography.Text>
      }
    >
      {controls}
      <ActionSwitch
        label={`启用 ${capability.name}`}
        checked={capability.enabled}
        action={(enabled) => capabilities.toggle(capability.id, enabled).then(onChanged)}
      />
    </Row>
  );
}
