import { App, Checkbox, DatePicker, Form, Input, InputNumber, Select, Switch } from 'antd';
import dayjs, { type Dayjs } from 'dayjs';
import { codeSigning, dialog, generate, type CredentialKind } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { FormItem } from '../frame/FormItem';
import { ListInput } from '../frame/inputs';
import { HttpAuthFields } from './HttpAuthFields';
import { KEPT, KINDS, partOf, type Field } from './kinds';

/** Lets a date picker stand for a form value in Unix seconds. */
export const asUnixSeconds = {
  getValueProps: (seconds?: number | null) => ({ value: seconds ? dayjs.unix(seconds) : null }),
  normalize: (time: Dayjs | null) => time?.unix() ?? null,
};

function inputFor({ input, placeholder }: Field) {
  if (Array.isArray(input)) return <Select options={input} />;
  switch (input) {
    case 'secret':
      return <Input.Password placeholder={placeholder} />;
    case 'list':
      return <ListInput placeholder={placeholder ?? '每输入一项按回车'} />;
    case 'lines':
      return <Input.TextArea autoSize={{ minRows: 2, maxRows: 8 }} placeholder={placeholder} />;
    case 'port':
      return <InputNumber className="fill" min={1} max={65535} precision={0} placeholder={placeholder} />;
    case 'switch':
      return <Switch />;
    case 'time':
      return <DatePicker className="fill" showTime />;
    default:
      return <Input placeholder={placeholder} />;
  }
}

function GenerateButton({ path }: { path: string }) {
  const form = Form.useFormInstance();
  const fill = async () => form.setFieldValue(['members', path], await generate.password({ symbols: true }));
  return (
    <ActionButton type="link" size="small" action={fill}>
      随机生成
    </ActionButton>
  );
}

function CertificateButton({ path }: { path: string }) {
  const form = Form.useFormInstance();
  const { message } = App.useApp();
  const pick = async () => {
    const file = await dialog.openFile({ filters: [{ name: '证书', extensions: ['p12', 'pfx'] }] });
    if (!file) return;
    const certificate = await codeSigning.readP12(file);
    form.setFieldValue(['members', path], certificate.base64);
    void message.success(`已读入 ${certificate.file_name}（${certificate.size} 字节）`);
  };
  return (
    <ActionButton type="link" size="small" action={pick}>
      从文件读取…
    </ActionButton>
  );
}

function ValueField({ field, stored }: { field: Field; stored: boolean }) {
  const clear = stored && !field.required && (
    <FormItem noStyle name={['cleared', field.path]} valuePropName="checked">
      <Checkbox>删除已保存的值</Checkbox>
    </FormItem>
  );
  const wide = field.input === 'lines' || field.input === 'list';
  const extra = field.generated ? (
    <GenerateButton path={field.path} />
  ) : (
    <>
      {field.certificate && <CertificateButton path={field.path} />}
      {clear}
    </>
  );
  return (
    <FormItem
      name={['members', field.path]}
      label={field.label}
      className={wide ? 'wide' : undefined}
      rules={[{ required: field.required && !stored }]}
      extra={extra}
      {...(field.input === 'time' && asUnixSeconds)}
    >
      {inputFor(stored ? { ...field, placeholder: KEPT } : field)}
    </FormItem>
  );
}

interface ValueFieldsProps {
  kind: CredentialKind;
  /** The secrets that the credential already holds, which may be left blank. */
  stored: string[];
}

/** The fields of one kind's value. */
export function ValueFields({ kind, stored }: ValueFieldsProps) {
  const partsInUse = Form.useWatch<Record<string, boolean> | undefined>('parts');
  if (kind === 'http_auth') return <HttpAuthFields stored={stored} />;

  const { fields, parts = {} } = KINDS[kind];
  const fieldsOf = (part?: string) => (
    <div className="form-grid">
      {fields
        .filter((field) => partOf(field) === part)
        .map((field) => (
          <ValueField key={field.path} field={field} stored={stored.includes(field.path)} />
        ))}
    </div>
  );
  return (
    <>
      {fieldsOf()}
      {Object.entries(parts).map(([part, label]) => (
        <div key={part}>
          <FormItem name={['parts', part]} valuePropName="checked">
            <Checkbox>{label}</Checkbox>
          </FormItem>
          {partsInUse?.[part] && fieldsOf(part)}
        </div>
      ))}
    </>
  );
}
