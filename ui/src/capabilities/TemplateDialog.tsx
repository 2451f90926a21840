import { Checkbox, Form, Input, Select } from 'antd';
import { useState } from 'react';
import { capabilities, type Capability, type CapabilityInput, type HttpTemplate } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { toOptions } from '../frame/format';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { validated } from '../frame/hooks';
import { CredentialSelect, ListInput, RowList, RowText } from '../frame/inputs';
import { parseObject } from '../vault/value';
import { TrialDialog } from './TrialDialog';

interface Values
  extends Omit<HttpTemplate, 'headers'>, Pick<Capability, 'name' | 'description' | 'input_schema' | 'require_confirm'> {
  headers: { name: string; value: string }[];
}

const NEW_TEMPLATE: Partial<Values> = {
  method: 'GET',
  headers: [{ name: 'Authorization', value: 'Bearer {{secret}}' }],
  input_schema: JSON.stringify({ type: 'object', properties: { id: { type: 'string' } } }, null, 2),
  require_confirm: true,
};

function toValues({ config, ...capability }: Capability): Partial<Values> {
  const headers = Object.entries(config?.headers ?? {}).map(([name, value]) => ({ name, value }));
  return { ...capability, ...config, headers };
}

function toInput(
  { name, description, input_schema, require_confirm, ...request }: Values,
  enabled: boolean,
): CapabilityInput {
  const config = {
    ...request,
    headers: Object.fromEntries(request.headers.map((header) => [header.name, header.value])),
    body_template: request.body_template || undefined,
  };
  return {
    name,
    kind: 'http_template',
    description,
    input_schema,
    config,
    secret_refs: [config.secret_ref],
    enabled,
    require_confirm,
  };
}

export const jsonObjectRule = {
  validator: async (_: unknown, text: string) => {
    if (!parseObject(text)) throw new Error('需要一个 JSON 对象');
  },
};

interface TemplateDialogProps {
  editing?: Capability;
  onSaved: () => void;
  onClose: () => void;
}

export function TemplateDialog({ editing, onSaved, onClose }: TemplateDialogProps) {
  const [form] = Form.useForm<Values>();
  const [trial, setTrial] = useState<CapabilityInput>();

  async function save(values: Values) {
    const input = toInput(values, editing?.enabled ?? true);
    await (editing ? capabilities.update(editing.id, input) : capabilities.create(input));
    onSaved();
  }

  return (
    <FormDialog
      title={editing ? '编辑 HTTP 模板' : '新建 HTTP 模板'}
      width={720}
      form={form}
      extra={<ActionButton action={async () => setTrial(toInput(await validated(form), true))}>试运行</ActionButton>}
      initial={editing ? toValues(editing) : NEW_TEMPLATE}
      submit={save}
      onClose={onClose}
    >
      <div className="form-grid">
        <FormItem
          name="name"
          label="能力名"
          rules={[{ required: true }, { pattern: /^[a-z0-9_]+$/, message: '只能用小写字母、数字和下划线' }]}
        >
          <Input autoFocus placeholder="如 order_lookup" />
        </FormItem>
        <FormItem name="secret_ref" label="凭据" rules={[{ required: true }]}>
          <CredentialSelect />
        </FormItem>
      </div>
      <FormItem name="description" label="说明" rules={[{ required: true }]}>
        <Input placeholder="AI 靠这句话判断何时调用" />
      </FormItem>
      <FormItem
        label="请求"
        extra="地址、请求头和请求体里可用 {{params.参数名}}、{{secret}}、{{secret.字段名}} 和 {{env.变量名}}。"
      >
        <div className="form-row">
          <FormItem name="method" className="narrow">
            <Select aria-label="方法" options={toOptions(['GET', 'HEAD', 'POST', 'PUT', 'PATCH', 'DELETE'])} />
          </FormItem>
          <FormItem name="url" rules={[{ required: true, message: '请填写地址' }]}>
            <Input aria-label="地址" placeholder="https://api.example.com/orders/{{params.id}}" />
          </FormItem>
        </div>
      </FormItem>
      <RowList name="headers" label="请求头">
        {(row) => (
          <>
            <RowText name={[row, 'name']} placeholder="名称" />
            <RowText name={[row, 'value']} placeholder="值" />
          </>
        )}
      </RowList>
      <FormItem name="body_template" label="请求体">
        <Input.TextArea className="mono" autoSize={{ minRows: 2, maxRows: 10 }} placeholder="留空即不带请求体" />
      </FormItem>
      <FormItem name="input_schema" label="参数（JSON Schema）" rules={[jsonObjectRule]}>
        <Input.TextArea className="mono" autoSize={{ minRows: 4, maxRows: 12 }} />
      </FormItem>
      <div className="form-grid">
        <FormItem name="redact_paths" label="响应里要遮蔽的字段">
          <ListInput placeholder="如 data.token" />
        </FormItem>
        <FormItem name="allowed_env" label="允许读取的环境变量">
          <ListInput />
        </FormItem>
      </div>
      <FormItem name="require_confirm" valuePropName="checked">
        <Checkbox>每次调用都先问我</Checkbox>
      </FormItem>
      {trial && <TrialDialog template={trial} onClose={() => setTrial(undefined)} />}
    </FormDialog>
  );
}
