import { Descriptions, Drawer } from 'antd';
import type { AuditRow } from '../api';
import { formatTime } from '../frame/format';
import { StatusTag, statusLabel } from './status';

/** The facts of a row that read as text, those that it has. */
function textFacts(row: AuditRow) {
  return [
    { label: '时间', text: `${formatTime(row.created_at)}，耗时 ${row.duration_ms} ms` },
    { label: '调用方', text: [row.caller, row.caller_ip].filter(Boolean).join(' · ') },
    { label: '访问令牌', text: row.token_name },
    { label: '凭据', text: row.credential_names.join('、') },
    { label: '操作', text: row.actual_command },
    { label: '摘要', text: row.response_summary },
    { label: '错误', text: row.error_message },
    { label: '放行方式', text: row.via_temp ? '临时授权' : null },
  ].filter((fact): fact is { label: string; text: string } => Boolean(fact.text));
}

const inputText = (row: AuditRow) => JSON.stringify(row.input_summary, null, 2);

/** What the details show, as text for the clipboard. */
export function auditRowText(row: AuditRow) {
  const lines = [`能力: ${row.capability_name}`, `结果: ${statusLabel(row.status)}`];
  for (const { label, text } of textFacts(row)) lines.push(`${label}: ${text}`);
  if (row.input_summary !== null) lines.push(`参数: ${inputText(row)}`);
  return lines.join('\n');
}

export function AuditDrawer({ row, onClose }: { row: AuditRow; onClose: () => void }) {
  const facts = [
    { label: '结果', children: <StatusTag status={row.status} /> },
    ...textFacts(row).map(({ label, text }) => ({ label, children: text })),
  ];
  return (
    <Drawer open size={560} title={row.capability_name} onClose={onClose}>
      <Descriptions size="small" column={1} items={facts} />
      {row.input_summary !== null && (
        <>
          <h3>参数</h3>
          <pre>{inputText(row)}</pre>
        </>
      )}
    </Drawer>
  );
}
