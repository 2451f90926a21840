import { Button, Form, Input, Radio } from 'antd';
import { proxy, type ProxySettings as Settings } from '../api';
import { FormItem } from '../frame/FormItem';
import { useAction, useQuery } from '../frame/hooks';
import { Loaded, Section } from '../frame/Page';

const MODES = [
  { value: 'off', label: '不使用' },
  { value: 'system', label: '跟随系统' },
  { value: 'manual', label: '手动' },
];

export function ProxySettings() {
  const stored = useQuery(proxy.get);
  return (
    <Section title="Tavik 访问外部服务时使用的代理">
      <Loaded query={stored}>{(settings) => <ProxyForm settings={settings} />}</Loaded>
    </Section>
  );
}

function ProxyForm({ settings }: { settings: Settings }) {
  const [form] = Form.useForm<Settings>();
  const mode = Form.useWatch('mode', form);
  const { run, busy } = useAction();
  const save = (values: Settings) => run(() => proxy.set(values.mode, values.manual_url, values.bypass), '已保存');
  const detected = settings.system_detected
    ? `系统代理：${settings.system_detected}`
    : '没有检测到系统代理，将直接连接。';

  return (
    <Form form={form} layout="vertical" className="inline-form" initialValues={settings} onFinish={save}>
      <FormItem name="mode" extra={mode === 'system' && detected}>
        <Radio.Group options={MODES} />
      </FormItem>
      <FormItem name="manual_url" label="代理地址" hidden={mode !== 'manual'}>
        <Input placeholder="http://127.0.0.1:7890 或 socks5://127.0.0.1:1080" />
      </FormItem>
      <FormItem name="bypass" label="不走代理的主机" hidden={mode === 'off'}>
        <Input.TextArea rows={4} placeholder="每行一个，如 git.example.com" />
      </FormItem>
      <Button type="primary" htmlType="submit" loading={busy}>
        保存
      </Button>
    </Form>
  );
}
