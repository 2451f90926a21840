import { Checkbox, Divider, Form, Input, InputNumber, Radio, Select } from 'antd';
import { browserEnvs, type BrowserEnv } from '../api';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { ENV_COLORS, formOf, inputOf, type EnvFormValues } from './envForm';
import { FingerprintPreview } from './FingerprintPreview';

const NAME_LIMIT = 40;

/** A saved environment's settings; without `env` a new one. */
export function EnvDialog({ env, onSaved, onClose }: { env?: BrowserEnv; onSaved: () => void; onClose: () => void }) {
  const [form] = Form.useForm<EnvFormValues>();
  const mode = Form.useWatch('net_mode', form);
  // Identity: the preview follows the fingerprint's fields as they are typed.
  const watched = Form.useWatch((values: EnvFormValues) => values, { form, preserve: true });
  const fingerprint = inputOf({ ...formOf(env), ...watched }, env).fingerprint;
  return (
    <FormDialog<EnvFormValues>
      title={env ? `浏览环境「${env.name}」` : '新建浏览环境'}
      width={560}
      form={form}
      initial={formOf(env)}
      // The form hands over only the fields in view; the proxy's, hidden unless its exit is fixed, are kept too.
      submit={(values) =>
        browserEnvs
          .save(env?.id ?? null, inputOf({ ...formOf(env), ...form.getFieldsValue(true), ...values }, env))
          .then(onSaved)
      }
      onClose={onClose}
    >
      <FormItem name="name" label="名称" rules={[{ required: true, whitespace: true, message: '请填写环境名称' }]}>
        <Input maxLength={NAME_LIMIT} autoFocus />
      </FormItem>
      <FormItem name="color" label="颜色">
        <Radio.Group
          options={ENV_COLORS.map((color) => ({
            value: color,
            label: <span className="env-dot" style={{ background: color }} aria-label={color} />,
          }))}
        />
      </FormItem>
      <FormItem name="group_name" label="分组" extra="只用来在列表里归类。">
        <Input maxLength={NAME_LIMIT} />
      </FormItem>
      <FormItem name="start_url" label="起始页" extra="切到这个环境而它还没有标签页时打开；不填就打开新标签页。">
        <Input placeholder="https://" />
      </FormItem>

      <Divider titlePlacement="start">网络出口</Divider>
      <Choice
        name="net_mode"
        label="上网方式"
        options={[
          { value: 'rules', label: '按浏览器代理的规则' },
          { value: 'direct', label: '直连' },
          { value: 'custom', label: '固定出口' },
        ]}
      />
      {mode === 'custom' && (
        <>
          <Choice
            name="proxy_kind"
            label="代理类型"
            options={[
              { value: 'socks5', label: 'SOCKS5' },
              { value: 'http', label: 'HTTP' },
            ]}
          />
          <FormItem
            name="proxy_host"
            label="代理主机"
            rules={[{ required: true, whitespace: true, message: '固定出口需要填写代理主机（只填主机名或 IP）' }]}
          >
            <Input placeholder="主机名或 IP" />
          </FormItem>
          <FormItem
            name="proxy_port"
            label="代理端口"
            rules={[{ required: true, message: '固定出口需要填写代理端口' }]}
          >
            <InputNumber min={1} max={65535} precision={0} className="number-input" />
          </FormItem>
          <FormItem name="proxy_user" label="代理用户名">
            <Input autoComplete="off" />
          </FormItem>
          <FormItem name="proxy_pass" label="代理密码">
            <Input.Password
              autoComplete="new-password"
              placeholder={env?.has_proxy_pass ? '已保存；留空不改' : undefined}
            />
          </FormItem>
          {env?.has_proxy_pass && (
            <FormItem name="forget_pass" valuePropName="checked">
              <Checkbox>删除保存的代理密码</Checkbox>
            </FormItem>
          )}
          <Choice
            name="on_fail"
            label="代理连不上时"
            options={[
              { value: 'block', label: '不上网' },
              { value: 'direct', label: '改为直连' },
            ]}
          />
        </>
      )}

      <Divider titlePlacement="start">指纹</Divider>
      <Choice
        name="preset"
        label="系统"
        options={[
          { value: 'win', label: 'Windows' },
          { value: 'mac', label: 'macOS' },
        ]}
      />
      <FormItem name="lang" label="语言" extra="不填就按出口所在的国家。">
        <Input placeholder="例如 en-US" />
      </FormItem>
      <FormItem name="tz" label="时区" extra="不填就按出口所在的地方。">
        <Input placeholder="例如 America/New_York" />
      </FormItem>
      <FormItem name="hw" label="CPU 核数" extra="不填就按本机。">
        <InputNumber min={1} max={64} precision={0} className="number-input" />
      </FormItem>
      <Choice
        name="webrtc"
        label="WebRTC"
        select
        options={[
          { value: 'block', label: '封堵（不暴露本机 IP）' },
          { value: 'allow', label: '允许（视频通话可用）' },
        ]}
      />
      <Choice
        name="noise"
        label="画布噪声"
        select
        options={[
          { value: 'noise', label: '加噪声' },
          { value: 'off', label: '关闭' },
        ]}
      />
      <FormItem label="网页看到的">
        <FingerprintPreview fingerprint={fingerprint} envId={env?.id ?? null} />
      </FormItem>
      <FormItem name="note" label="备注">
        <Input.TextArea autoSize={{ minRows: 2, maxRows: 5 }} />
      </FormItem>
    </FormDialog>
  );
}

interface ChoiceProps {
  name: keyof EnvFormValues;
  label: string;
  options: { value: string; label: string }[];
  /** A list that opens, for longer labels; otherwise buttons side by side. */
  select?: boolean;
}

function Choice({ name, label, options, select }: ChoiceProps) {
  return (
    <FormItem name={name} label={label}>
      {select ? <Select options={options} /> : <Radio.Group options={options} />}
    </FormItem>
  );
}
