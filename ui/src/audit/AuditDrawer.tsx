import { Descriptions, Drawer } from 'antd';
import type { AuditRow } from '../api';
import { formatTime } from '../frame/format';
import { StatusTag } from './status';

export function AuditDrawer({ row, onClose }: { row: AuditRow; onClose: () => void }) {
  const facts = [
    { label: '结果', children: <StatusTag status={row.status} /> },
    { label: '时间', children: `${formatTime(row.created_at)}，耗时 ${row.duration_ms} ms` },
    { label: '调用方', children: [row.caller, row.caller_ip].filter(Boolean).join(' · ') },
    { label: '访问令牌', children: row.token_name },
    { label: '凭据', children: row.credential_names.join('、') },
    { label: '操作', children: row.actual_command },
    { label: '摘要', children: row.response_summary },
    { label: '错误', children: row.error_message },
    { label: '放行方式', children: row.via_temp && '临时授权' },
  ];
  return (
    <Drawer open size={560} title={row.capability_name} onClose={onClose}>
      <Descriptions size="small" column={1} items={facts.filter((fact) => fact.children)} />
      {row.input_summary !== null && (
        <>
          <h3>参数</h3>
          <pre>{JSON.stringify(row.input_summary, null, 2)}</pre>
        </>
      )}
    </Drawer>
  );
}
