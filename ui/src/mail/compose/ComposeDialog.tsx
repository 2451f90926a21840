import { CloseOutlined, PaperClipOutlined } from '@ant-design/icons';
import { App, Button, DatePicker, Flex, Form, Input, Select, Switch, Typography } from 'antd';
import dayjs from 'dayjs';
import { useState } from 'react';
import { dialog, mailSending, type ScheduledMail } from '../../api';
import { ActionButton } from '../../frame/ActionButton';
import { FormDialog } from '../../frame/FormDialog';
import { nowSeconds } from '../../frame/format';
import { FormItem } from '../../frame/FormItem';
import { ListInput } from '../../frame/inputs';
import { asUnixSeconds } from '../../vault/ValueFields';
import { fileName, scheduleProblem, splitAddresses, toSendInput, type ComposeValues } from './composition';

/** An account that can send, as the composer offers it. */
export interface SendingAccount {
  id: string;
  email: string;
  displayName: string | null;
}

interface ComposeDialogProps {
  accounts: SendingAccount[];
  /** Chosen first; else the first account. */
  accountId?: string;
  /** A reply or a forward fills these in. */
  initial?: Partial<Pick<ComposeValues, 'to' | 'cc' | 'subject' | 'body' | 'attachments'>>;
  onClose: () => void;
  /** After a mail went out (no argument) or was queued (its row). */
  onDone?: (queued?: ScheduledMail) => void;
}

const sender = (account: SendingAccount) =>
  account.displayName ? `${account.displayName} <${account.email}>` : account.email;

/** Needs at least one address that is more than blanks. */
const someRecipient = {
  validator: (_: unknown, value: string[] | undefined) =>
    splitAddresses(value ?? []).length > 0 ? Promise.resolve() : Promise.reject(new Error('请填写收件人')),
};

function AttachmentList({ value = [], onChange }: { value?: string[]; onChange?: (paths: string[]) => void }) {
  async function add() {
    const chosen = await dialog.openFiles({ title: '选择要附加的文件' });
    onChange?.([...value, ...chosen.filter((path) => !value.includes(path))]);
  }
  return (
    <Flex vertical gap={4} align="start">
      {value.map((path) => (
        <Flex key={path} gap={6} align="center" className="attachment">
          <PaperClipOutlined />
          <Typography.Text title={path}>{fileName(path)}</Typography.Text>
          <Button
            type="text"
            size="small"
            aria-label={`移除 ${fileName(path)}`}
            icon={<CloseOutlined />}
            onClick={() => onChange?.(value.filter((other) => other !== path))}
          />
        </Flex>
      ))}
      <Button size="small" icon={<PaperClipOutlined />} onClick={add}>
        添加附件…
      </Button>
    </Flex>
  );
}

/** Writes a mail and sends it now or at a chosen time. Open while it is mounted. */
export function ComposeDialog({ accounts, accountId, initial, onClose, onDone }: ComposeDialogProps) {
  const { message } = App.useApp();
  const [form] = Form.useForm<ComposeValues>();
  const [copies, setCopies] = useState(Boolean(initial?.cc?.length));
  const scheduled = Form.useWatch('scheduled', form) ?? false;

  const inputOf = (values: ComposeValues) => toSendInput({ ...values, cc: values.cc ?? [], bcc: values.bcc ?? [] });

  async function saveDraft() {
    // A draft may still lack its recipients.
    await mailSending.saveDraft(inputOf({ ...form.getFieldsValue(true), scheduled: false }));
    onClose();
  }

  async function submit(values: ComposeValues) {
    const input = inputOf(values);
    if (!values.scheduled) {
      await mailSending.send(input);
      message.success('邮件已发送');
      onDone?.();
      return;
    }
    const queued = await mailSending.schedule(input, values.sendAt!);
    message.success(`已安排在 ${dayjs.unix(queued.scheduledAt).format('YYYY-MM-DD HH:mm')} 发送`);
    onDone?.(queued);
  }

  return (
    <FormDialog<ComposeValues>
      title="写邮件"
      okText={scheduled ? '定时发送' : '发送'}
      width={720}
      form={form}
      initial={{
        accountId: accountId ?? accounts[0]?.id,
        to: initial?.to ?? [],
        cc: initial?.cc ?? [],
        bcc: [],
        subject: initial?.subject ?? '',
        body: initial?.body ?? '',
        attachments: initial?.attachments ?? [],
        scheduled: false,
      }}
      extra={
        <Flex gap={8}>
          <ActionButton action={saveDraft} success="草稿已保存到服务器">
            存草稿
          </ActionButton>
          {!copies && (
            <Button type="link" onClick={() => setCopies(true)}>
              抄送 / 密送
            </Button>
          )}
        </Flex>
      }
      submit={submit}
      onClose={onClose}
    >
      <FormItem name="accountId" label="发件人" rules={[{ required: true, message: '请选择发件邮箱' }]}>
        <Select options={accounts.map((account) => ({ value: account.id, label: sender(account) }))} />
      </FormItem>
      <FormItem name="to" label="收件人" rules={[someRecipient]} extra="回车或逗号分隔多个地址">
        <ListInput tokenSeparators={[',', ';', '，', '；']} placeholder="name@example.com" />
      </FormItem>
      {copies && (
        <>
          <FormItem name="cc" label="抄送">
            <ListInput tokenSeparators={[',', ';', '，', '；']} />
          </FormItem>
          <FormItem name="bcc" label="密送" extra="密送的收件人不会出现在邮件里">
            <ListInput tokenSeparators={[',', ';', '，', '；']} />
          </FormItem>
        </>
      )}
      <FormItem name="subject" label="主题">
        <Input maxLength={998} />
      </FormItem>
      <FormItem name="body" label="正文">
        <Input.TextArea autoSize={{ minRows: 8, maxRows: 18 }} />
      </FormItem>
      <FormItem name="attachments" label="附件" extra="附件在发出时才读取，定时发送前请不要移动或删除这些文件">
        <AttachmentList />
      </FormItem>
      <Flex gap={16} align="start">
        <FormItem name="scheduled" label="定时发送" valuePropName="checked">
          <Switch />
        </FormItem>
        {scheduled && (
          <FormItem
            name="sendAt"
            label="发送时间"
            {...asUnixSeconds}
            rules={[
              {
                validator: (_, value?: number) => {
                  const problem = scheduleProblem(value ?? undefined, nowSeconds());
                  return problem ? Promise.reject(new Error(problem)) : Promise.resolve();
                },
              },
            ]}
            extra="只在 Tavik 运行时发送；到点时若未运行，会在下次启动后的第一轮发出"
          >
            <DatePicker
              showTime={{ format: 'HH:mm' }}
              format="YYYY-MM-DD HH:mm"
              disabledDate={(day) => day.isBefore(dayjs(), 'day')}
            />
          </FormItem>
        )}
      </Flex>
    </FormDialog>
  );
}
