import { Button, Flex, Form, Input, InputNumber } from 'antd';
import { mail, type CreateMailAccountInput } from '../api';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { useAction } from '../frame/hooks';

/** Adds an account that logs in with an authorisation code; the code goes into the vault as a credential. */
export function AccountDialog({ onAdded, onClose }: { onAdded: (id: string) => void; onClose: () => void }) {
  const [form] = Form.useForm<CreateMailAccountInput>();
  const { run, busy } = useAction();

  const discover = () =>
    run(async () => {
      const found = await mail.autodiscover(form.getFieldValue('email') ?? '');
      if (!found) throw new Error('邮箱地址里没有可用的域名');
      form.setFieldsValue({
        imapHost: found.imapHost,
        imapPort: found.imapPort,
        smtpHost: found.smtpHost,
        smtpPort: found.smtpPort,
        displayName: form.getFieldValue('displayName') || found.displayName,
      });
    });

  return (
    <FormDialog<CreateMailAccountInput>
      title="添加邮箱账户"
      okText="添加"
      form={form}
      initial={{ imapPort: 993, smtpPort: 465 }}
      submit={async (values) => {
        // Stored only once the server took the login: a typo would otherwise show first at the next fetch.
        await mail.testConfig({
          email: values.email,
          authCode: values.authCode,
          imapHost: values.imapHost,
          imapPort: values.imapPort,
        });
        onAdded((await mail.addAccount(values)).id);
      }}
      onClose={onClose}
    >
      <FormItem name="email" label="邮箱地址" rules={[{ required: true, whitespace: true }]}>
        <Input autoFocus placeholder="me@example.com" />
      </FormItem>
      <FormItem
        name="authCode"
        label="授权码"
        extra="邮箱服务商给第三方客户端的授权码或应用专用密码，存进金库。"
        rules={[{ required: true, whitespace: true }]}
      >
        <Input.Password autoComplete="off" />
      </FormItem>
      <FormItem name="displayName" label="显示名称">
        <Input />
      </FormItem>
      <Button onClick={discover} loading={busy} style={{ marginBottom: 16 }}>
        自动填写服务器
      </Button>
      <ServerFields kind="IMAP" host="imapHost" port="imapPort" />
      <ServerFields kind="SMTP" host="smtpHost" port="smtpPort" />
    </FormDialog>
  );
}

function ServerFields(props: { kind: string; host: keyof CreateMailAccountInput; port: keyof CreateMailAccountInput }) {
  return (
    <Flex gap={8}>
      <FormItem
        name={props.host}
        label={`${props.kind} 服务器`}
        rules={[{ required: true, whitespace: true }]}
        className="mail-server-host"
      >
        <Input />
      </FormItem>
      <FormItem name={props.port} label={`${props.kind} 端口`} rules={[{ required: true }]}>
        <InputNumber min={1} max={65535} />
      </FormItem>
    </Flex>
  );
}
