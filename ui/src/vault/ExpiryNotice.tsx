import { Alert } from 'antd';
import type { Credential } from '../api';

const NAMED = 3;

function phrase(rows: Credential[], state: string) {
  const names = rows.slice(0, NAMED).map((row) => row.name);
  return rows.length > 0 && `${names.join('、')} ${rows.length > NAMED ? `等 ${rows.length} 条` : ''}${state}`;
}

export function ExpiryNotice({ expiring }: { expiring: { expired: Credential[]; expiring_soon: Credential[] } }) {
  const phrases = [phrase(expiring.expired, '已过期'), phrase(expiring.expiring_soon, '一周内到期')].filter(Boolean);
  return phrases.length > 0 && <Alert type="warning" showIcon title={`${phrases.join('；')}。`} />;
}
