import { DeleteOutlined, EditOutlined, PlusOutlined, ReloadOutlined } from '@ant-design/icons';
import { Checkbox, Input, Radio, Tag } from 'antd';
import { useState } from 'react';
import { browserProxy, type ProxySubscription, type SubscriptionInput } from '../api';
import { ActionButton, IconButton } from '../frame/ActionButton';
import { FormDialog } from '../frame/FormDialog';
import { formatTime } from '../frame/format';
import { FormItem } from '../frame/FormItem';
import { useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Row, Section } from '../frame/Page';
import { ACTIONS, actionLabel } from './labels';

const NEW: SubscriptionInput = { name: '', url: '', action: 'proxy', enabled: true, auto_update: true };

export function Subscriptions() {
  const list = useQuery(browserProxy.subscriptions);
  const [editing, setEditing] = useState<{ id?: string; input: SubscriptionInput }>();

  async function submit(input: SubscriptionInput) {
    if (editing?.id) {
      await browserProxy.updateSubscription(editing.id, input);
    } else {
      // A new list is fetched at once; a failed download stays visible on its row.
      const added = await browserProxy.addSubscription(input);
      await browserProxy.refreshSubscription(added.id).catch(() => undefined);
    }
    await list.reload();
  }

  return (
    <Section
      title="规则列表订阅"
      extra={
        <ActionButton
          size="small"
          type="primary"
          icon={<PlusOutlined />}
          action={async () => setEditing({ input: NEW })}
        >
          添加订阅
        </ActionButton>
      }
    >
      <div className="note">
        AutoProxy / GFWList 格式的列表，排在你的规则之后。每半小时检查一次，一天更新一回；下载失败时继续用上次的列表。
      </div>
      <Loaded query={list}>
        {(subscriptions) =>
          subscriptions.length === 0 ? (
            <EmptyState text="还没有订阅规则列表" />
          ) : (
            subscriptions.map((subscription) => (
              <SubscriptionRow
                key={subscription.id}
                subscription={subscription}
                onEdit={() => setEditing({ id: subscription.id, input: subscription })}
                onChanged={list.reload}
              />
            ))
          )
        }
      </Loaded>
      {editing && (
        <FormDialog
          title={editing.id ? '修改订阅' : '添加订阅'}
          okText={editing.id ? '保存' : '添加'}
          initial={editing.input}
          submit={submit}
          onClose={() => setEditing(undefined)}
        >
          <FormItem name="name" label="名称" rules={[{ required: true, message: '请填写订阅名称' }]}>
            <Input maxLength={60} />
          </FormItem>
          <FormItem name="url" label="网址" rules={[{ required: true, message: '请填写订阅网址' }]}>
            <Input placeholder="https://…/gfwlist.txt" />
          </FormItem>
          <FormItem name="action" label="列表里的网站">
            <Radio.Group options={ACTIONS} />
          </FormItem>
          <FormItem name="enabled" valuePropName="checked">
            <Checkbox>启用</Checkbox>
          </FormItem>
          <FormItem name="auto_update" valuePropName="checked">
            <Checkbox>自动更新</Checkbox>
          </FormItem>
        </FormDialog>
      )}
    </Section>
  );
}

function SubscriptionRow({
  subscription,
  onEdit,
  onChanged,
}: {
  subscription: ProxySubscription;
  onEdit: () => void;
  onChanged: () => Promise<void>;
}) {
  const { name, url, last_updated, last_error, rule_count, exception_count } = subscription;
  const state = last_updated
    ? `${rule_count} 条规则、${exception_count} 条例外，${formatTime(last_updated)} 更新`
    : '还没有下载过';
  return (
    <Row
      title={
        <>
          {name} <Tag>{actionLabel(subscription.action)}</Tag>
          {!subscription.enabled && <Tag>已停用</Tag>}
        </>
      }
      note={
        <>
          <div>{url}</div>
          <div>{state}</div>
          {last_error && <div className="error-text">上次失败：{last_error}</div>}
        </>
      }
    >
      <ActionButton
        type="text"
        label="立即更新"
        icon={<ReloadOutlined />}
        success="已更新"
        action={() => browserProxy.refreshSubscription(subscription.id).finally(onChanged)}
      />
      <IconButton label="修改" icon={<EditOutlined />} onClick={onEdit} />
      <ActionButton
        type="text"
        label="删除"
        icon={<DeleteOutlined />}
        confirm={{ title: `删除订阅 ${name}？`, content: '它的规则不再参与分流。', okText: '删除' }}
        action={() => browserProxy.removeSubscription(subscription.id).then(onChanged)}
      />
    </Row>
  );
}
