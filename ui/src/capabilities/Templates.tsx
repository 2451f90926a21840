import { DeleteOutlined, EditOutlined, PlusOutlined } from '@ant-design/icons';
import { Button } from 'antd';
import { useState } from 'react';
import { capabilities, type Capability, type Tier } from '../api';
import { ActionButton, IconButton } from '../frame/ActionButton';
import { useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Section } from '../frame/Page';
import { CapabilityRow } from './CapabilityRow';
import { TemplateDialog } from './TemplateDialog';

function tierOf({ require_confirm, config }: Capability): Tier {
  if (require_confirm) return 'ask';
  return ['GET', 'HEAD'].includes(config?.method.toUpperCase() ?? '') ? 'quiet' : 'notify';
}

export function Templates() {
  const list = useQuery(async () => (await capabilities.list()).filter((row) => !row.is_builtin));
  const [dialog, setDialog] = useState<{ editing?: Capability }>();

  const controlsOf = (row: Capability) => (
    <>
      <IconButton label="编辑" icon={<EditOutlined />} onClick={() => setDialog({ editing: row })} />
      <ActionButton
        type="text"
        label="删除"
        icon={<DeleteOutlined />}
        confirm={{ title: `删除能力 ${row.name}？`, content: 'AI 将无法再调用它。', okText: '删除' }}
        action={() => capabilities.remove(row.id).then(list.reload)}
      />
    </>
  );

  return (
    <Section
      title="把一个 HTTP 请求做成 AI 可以调用的能力"
      extra={
        <Button size="small" icon={<PlusOutlined />} onClick={() => setDialog({})}>
          新建模板
        </Button>
      }
    >
      <Loaded query={list}>
        {(rows) =>
          rows.length === 0 ? (
            <EmptyState text="还没有模板。新建一个：地址和凭据由你写定，AI 只能填参数。" />
          ) : (
            rows.map((row) => (
              <CapabilityRow
                key={row.id}
                capability={row}
                tier={tierOf(row)}
                controls={controlsOf(row)}
                onChanged={list.reload}
              />
            ))
          )
        }
      </Loaded>
      {dialog && <TemplateDialog {...dialog} onSaved={list.reload} onClose={() => setDialog(undefined)} />}
    </Section>
  );
}
