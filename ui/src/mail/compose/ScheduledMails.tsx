import { ClockCircleOutlined } from '@ant-design/icons';
import { Empty, Flex, List, Typography } from 'antd';
import { mailSending } from '../../api';
import { ActionButton } from '../../frame/ActionButton';
import { formatTime } from '../../frame/format';
import { useEvent, useQuery } from '../../frame/hooks';
import type { SendingAccount } from './ComposeDialog';

/** The mails still waiting for their time, soonest first, each of which can be cancelled. */
export function ScheduledMails({ accounts, version = 0 }: { accounts: SendingAccount[]; version?: number }) {
  const queue = useQuery(mailSending.listScheduled, [version]);
  useEvent('mail://scheduled-sent', () => void queue.reload());
  const from = (id: string) => accounts.find((account) => account.id === id)?.email ?? id;

  if (queue.error) return <Typography.Text type="danger">{queue.error}</Typography.Text>;
  return (
    <List
      loading={queue.loading && !queue.data}
      dataSource={queue.data ?? []}
      locale={{ emptyText: <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="没有待发送的定时邮件" /> }}
      renderItem={(mail) => (
        <List.Item
          actions={[
            <ActionButton
              key="cancel"
              size="small"
              danger
              confirm={{
                title: '取消这封定时邮件？',
                content: '它不会再发出，写好的内容也不再保留。',
                okText: '取消发送',
              }}
              action={async () => {
                await mailSending.cancelScheduled(mail.id);
                await queue.reload();
              }}
              success="已取消"
            >
              取消发送
            </ActionButton>,
          ]}
        >
          <List.Item.Meta
            avatar={<ClockCircleOutlined />}
            title={mail.subject || '(无主题)'}
            description={
              <Flex vertical>
                <span>收件人：{mail.toSummary ?? ''}</span>
                <span>
                  {formatTime(mail.scheduledAt)} 由 {from(mail.accountId)} 发出
                </span>
              </Flex>
            }
          />
        </List.Item>
      )}
    />
  );
}
