import { Alert } from 'antd';
import { credentials, type Credential } from '../api';
import { useQuery } from '../frame/hooks';

const NAMED = 3;

function phrase(rows: Credential[], state: string) {
  const names = rows.slice(0, NAMED).map((row) => row.name);
  return rows.length > 0 && `${names.join('、')} ${rows.length > NAMED ? `等 ${rows.length} 条` : ''}${state}`;
}

/** Asks again whenever `rows` is a new list. */
export function ExpiryNotice({ rows }: { rows: Credential[] }) {
  const { data } = useQuery(credentials.expiring, [rows]);
  const phrases = data
    ? [phrase(data.expired, '已过期'), phrase(data.expiring_soon, '一周内到期')].filter(Boolean)
    : [];
  return phrases.length > 0 && <Alert type="warning" showIcon title={`${phrases.join('；')}。`} />;
}
