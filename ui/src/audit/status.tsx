import { Tag } from 'antd';
import type { AuditStatus } from '../api';

export const STATUSES: { value: AuditStatus; label: string; color: string }[] = [
  { value: 'success', label: '成功', color: 'success' },
  { value: 'error', label: '失败', color: 'error' },
  { value: 'rejected', label: '已拒绝', color: 'warning' },
];

const statusOf = (status: AuditStatus) => STATUSES.find(({ value }) => value === status)!;

export const statusLabel = (status: AuditStatus) => statusOf(status).label;

export function StatusTag({ status }: { status: AuditStatus }) {
  const { label, color } = statusOf(status);
  return <Tag color={color}>{label}</Tag>;
}
