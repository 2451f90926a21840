import { Button, Tag, Typography } from 'antd';
import { useState } from 'react';
import type { MqttLatest } from '../api';
import { formatTime } from '../frame/format';
import { ViewDialog } from '../frame/ViewDialog';
import { payloadText } from './brokers';

/**
 * A payload in a table's cell, cut to the cell's width; a click shows the whole of it. `cut` says that the row holds
 * only the payload's head, as the live view does.
 */
export function Payload({ row, cut = false }: { row: MqttLatest; cut?: boolean }) {
  const [open, setOpen] = useState(false);
  const text = payloadText(row);
  return (
    <>
      {row.retain && <Tag>retain</Tag>}
      {row.payload === null ? (
        <span className="note">{text}</span>
      ) : (
        <Button type="link" size="small" className="payload" title="显示完整内容" onClick={() => setOpen(true)}>
          {text}
        </Button>
      )}
      {open && (
        <ViewDialog title={row.topic} width={720} onClose={() => setOpen(false)}>
          <span className="note">
            {formatTime(row.received_at)} · {row.payload_bytes} 字节 · QoS {row.qos}
            {row.retain ? ' · retain' : ''}
            {cut ? ' · 实时消息只带前 512 字节，完整内容在最新值和历史里' : ''}
          </span>
          <Typography.Paragraph copyable={{ text: row.payload ?? '' }}>
            <pre className="payload-whole">{row.payload}</pre>
          </Typography.Paragraph>
        </ViewDialog>
      )}
    </>
  );
}
