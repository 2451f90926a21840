import { FolderOpenOutlined } from '@ant-design/icons';
import { App, Button, Form, Input, Space } from 'antd';
import { dialog, workspaces, type NewWorkspace, type Workspace } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { validated } from '../frame/hooks';
import { CredentialSelect } from '../frame/inputs';
import { FORGE_KINDS } from './forgeKinds';

interface RegisterDialogProps {
  initial: Partial<NewWorkspace>;
  onSaved: (workspace: Workspace) => void;
  onClose: () => void;
}

const lastPart = (path: string) => path.replace(/\/+$/, '').split('/').at(-1) ?? '';

export function RegisterDialog({ initial, onSaved, onClose }: RegisterDialogProps) {
  const [form] = Form.useForm<NewWorkspace>();
  const { message } = App.useApp();

  /** A folder that was chosen or typed names the workspace, unless a name was given. */
  function nameAfter(path: string) {
    if (!form.getFieldValue('name')) form.setFieldValue('name', lastPart(path));
  }
  async function pickFolder() {
    const path = await dialog.openFolder({ title: '选择工作副本所在的文件夹' });
    if (!path) return;
    form.setFieldValue('path', path);
    nameAfter(path);
  }
  async function initialise() {
    const { path } = await validated(form, ['path']);
    const made = await workspaces.init(path);
    form.setFieldValue('path', made);
    void message.success(`已在 ${made} 初始化 git 仓库`);
  }

  return (
    <FormDialog<NewWorkspace>
      title="登记工作区"
      okText="登记"
      width={520}
      form={form}
      initial={initial}
      extra={<ActionButton action={initialise}>初始化为 git 仓库</ActionButton>}
      submit={(input) => workspaces.register(input).then(onSaved)}
      onClose={onClose}
    >
      <FormItem label="文件夹" required>
        <Space.Compact className="fill">
          <FormItem name="path" noStyle rules={[{ required: true, message: '请选择文件夹' }]}>
            <Input
              aria-label="文件夹"
              placeholder="工作副本的根目录，里面有 .git"
              onBlur={(event) => nameAfter(event.target.value.trim())}
            />
          </FormItem>
          <Button icon={<FolderOpenOutlined />} onClick={() => void pickFolder()}>
            选择…
          </Button>
        </Space.Compact>
      </FormItem>
      <FormItem name="name" label="名称" rules={[{ required: true, whitespace: true }]}>
        <Input />
      </FormItem>
      <FormItem name="default_credential_name" label="默认推送凭据" extra="推送时没有另选凭据，就用它。">
        <CredentialSelect kinds={FORGE_KINDS} placeholder="不设置" />
      </FormItem>
      <FormItem name="remarks" label="备注">
        <Input.TextArea autoSize={{ minRows: 2, maxRows: 5 }} />
      </FormItem>
    </FormDialog>
  );
}
