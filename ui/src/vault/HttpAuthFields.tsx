import { Form, Input, Select } from 'antd';
import { FormItem } from '../frame/FormItem';
import { RowList, RowText } from '../frame/inputs';
import { KEPT } from './kinds';

const PLACES = [
  { value: 'header', label: '请求头' },
  { value: 'query', label: '查询参数' },
  { value: 'bearer', label: 'Bearer' },
  { value: 'basic', label: 'Basic' },
];

function SecretRow({ row, stored }: { row: number; stored: string[] }) {
  const kept = stored.includes(Form.useWatch<string>(['members', 'fields', row, 'name']));
  return (
    <>
      <RowText name={[row, 'name']} placeholder="字段名" />
      <FormItem name={[row, 'value']} rules={[{ required: !kept, message: '不能为空' }]}>
        <Input.Password aria-label="字段值" placeholder={kept ? KEPT : '字段值'} />
      </FormItem>
    </>
  );
}

function RuleRow({ row }: { row: number }) {
  const place = Form.useWatch<string>(['members', 'inject', row, 'in']);
  return (
    <>
      <FormItem name={[row, 'in']} className="narrow">
        <Select aria-label="注入位置" options={PLACES} />
      </FormItem>
      {(place === 'header' || place === 'query') && <RowText name={[row, 'name']} placeholder="名称" />}
      {place === 'basic' && <RowText name={[row, 'username']} placeholder="用户名，如 {{user}}" />}
      {place === 'basic' && <RowText name={[row, 'password']} placeholder="密码，如 {{password}}" />}
      {place !== 'basic' && <RowText name={[row, 'value']} placeholder="值，如 {{token}}" />}
    </>
  );
}

export function HttpAuthFields({ stored }: { stored: string[] }) {
  return (
    <>
      <RowList name={['members', 'fields']} label="字段">
        {(row) => <SecretRow row={row} stored={stored} />}
      </RowList>
      <RowList
        name={['members', 'inject']}
        label="注入规则"
        blank={{ in: 'header' }}
        help="规则决定字段放进请求的哪里，用 {{字段名}} 引用字段。"
      >
        {(row) => <RuleRow row={row} />}
      </RowList>
    </>
  );
}
