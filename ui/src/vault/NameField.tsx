import { Input } from 'antd';
import { FormItem } from '../frame/FormItem';

/** The form field `name` of a credential. */
export function NameField() {
  return (
    <FormItem
      name="name"
      label="名称"
      tooltip="AI 用这个名字指代凭据"
      rules={[{ required: true }, { pattern: /^[a-z0-9_]{2,64}$/, message: '2 到 64 个小写字母、数字或下划线' }]}
    >
      <Input autoFocus placeholder="如 github_work" />
    </FormItem>
  );
}
