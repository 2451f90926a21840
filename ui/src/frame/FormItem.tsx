import { Form, type FormItemProps } from 'antd';

/** How long typing must pause before a field's rules judge what was typed. */
const TYPING_PAUSE_MS = 300;

/**
 * A form's field. Its rules wait for a pause in typing: judged at each key, the field was laid out and drawn twice
 * per key, once as being checked and once as checked, and fast typing fell far behind. A submit judges at once.
 */
export function FormItem<Values = unknown>(props: FormItemProps<Values>) {
  return <Form.Item<Values> validateDebounce={TYPING_PAUSE_MS} {...props} />;
}
