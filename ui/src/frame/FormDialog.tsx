import { Alert, Button, Flex, Form, Modal, type FormInstance } from 'antd';
import { useId, useState, type ReactNode } from 'react';
import { errorMessage } from '../api';
import { Declined, useConfirm } from './hooks';

interface FormDialogProps<Values> {
  title: string;
  okText?: string;
  width?: number;
  form?: FormInstance<Values>;
  initial?: Partial<Values>;
  /** Further buttons, at the left of the footer. */
  extra?: ReactNode;
  submit: (values: Values) => Promise<unknown>;
  onClose: () => void;
  children: ReactNode;
}

const DISCARD = { title: '放弃填写的内容？', content: '关掉对话框，刚才填写的内容不会保存。', okText: '放弃' };

/** Open while it is mounted. Closes when `submit` succeeds; a failure stays in view with what was typed. */
export function FormDialog<Values>(props: FormDialogProps<Values>) {
  const id = useId();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string>();
  const [ownForm] = Form.useForm<Values>();
  const form = props.form ?? ownForm;
  const ask = useConfirm();

  // Esc and the corner's cross close the dialog as easily as a slip; what was typed is not lost by one.
  async function dismiss() {
    if (form.isFieldsTouched()) {
      const agreed = await ask(DISCARD).then(
        () => true,
        () => false,
      );
      if (!agreed) return;
    }
    props.onClose();
  }

  async function finish(values: Values) {
    if (busy) return;
    setBusy(true);
    setError(undefined);
    try {
      await props.submit(values);
      props.onClose();
    } catch (failure) {
      if (!(failure instanceof Declined)) setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  }

  const footer = (
    <Flex vertical gap={12}>
      {error && <Alert type="error" showIcon title={error} className="dialog-error" />}
      <Flex gap={8} justify="end">
        {/* A further step, such as one that mends what the failure named, makes the failure old news. */}
        <Flex flex={1} gap={8} onClickCapture={() => setError(undefined)}>
          {props.extra}
        </Flex>
        <Button onClick={props.onClose}>取消</Button>
        <Button type="primary" htmlType="submit" form={id} loading={busy}>
          {props.okText ?? '保存'}
        </Button>
      </Flex>
    </Flex>
  );

  return (
    <Modal
      open
      centered
      className="dialog"
      title={props.title}
      width={props.width}
      mask={{ closable: false }}
      footer={footer}
      onCancel={() => void dismiss()}
    >
      <Form
        id={id}
        form={form}
        layout="vertical"
        autoComplete="off"
        spellCheck={false}
        scrollToFirstError
        initialValues={props.initial}
        onFinish={finish}
      >
        {props.children}
      </Form>
    </Modal>
  );
}
