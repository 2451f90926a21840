import { Alert, Button, DatePicker, Divider, Form, Input, Select } from 'antd';
import { useState } from 'react';
import {
  credentials,
  folders,
  type Credential,
  type CredentialDetails,
  type CredentialKind,
  type EditView,
} from '../api';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { validated } from '../frame/hooks';
import { CapabilitySelect, ListInput } from '../frame/inputs';
import { FolderSelect } from './FolderSelect';
import { KIND_OPTIONS, KINDS, WHOLE_VALUE } from './kinds';
import { LiveTestButton } from './LiveTest';
import { NameField } from './NameField';
import { toDraft, toNewValue, toValueChange, type ValueDraft } from './value';
import { asUnixSeconds, ValueFields } from './ValueFields';

/** A stored credential with what the program shows of its value. */
export interface Editing {
  credential: Credential;
  view: EditView;
}

export const loadForEditing = async (credential: Credential): Promise<Editing> => ({
  credential,
  view: await credentials.editView(credential.name),
});

interface Values extends CredentialDetails, ValueDraft {
  name: string;
  kind: CredentialKind;
  folder_id: string | null;
}

function initialValues(editing: Editing | undefined, kind: CredentialKind, folder_id: string | null): Partial<Values> {
  if (!editing) return { kind, folder_id, ...toDraft(kind) };
  const { credential, view } = editing;
  return {
    ...credential,
    tags: credential.tags ?? [],
    allowed_capabilities: credential.allowed_capabilities ?? [],
    ...toDraft(credential.kind, view),
  };
}

interface CredentialDialogProps {
  /** Absent for a new credential. */
  editing?: Editing;
  /** Where a new credential goes unless the person says otherwise. */
  folderId?: string | null;
  /** The kind a new credential starts as: another page asks for one of its own. */
  newKind?: CredentialKind;
  onSaved: () => void;
  onClose: () => void;
}

export function CredentialDialog({
  editing,
  folderId = null,
  newKind = 'github_token',
  onSaved,
  onClose,
}: CredentialDialogProps) {
  const [form] = Form.useForm<Values>();
  const [kind, setKind] = useState(editing?.credential.kind ?? newKind);
  const [reentering, setReentering] = useState(false);
  const { storage } = KINDS[kind];
  const keepsValue = editing && storage === 'replaced' && !reentering;

  function chooseKind(chosen: CredentialKind) {
    setKind(chosen);
    const { members, parts } = toDraft(chosen);
    form.setFieldValue('members', members);
    form.setFieldValue('parts', parts);
  }

  async function save(values: Values) {
    const { name, account, remark, tags, expires_at, folder_id } = values;
    // A stored list that can't be read shows as empty: sent back untouched, it would open the credential to all.
    const allowed_capabilities = form.isFieldTouched('allowed_capabilities') ? values.allowed_capabilities : undefined;
    const details = { name, account, remark, tags, allowed_capabilities, expires_at };
    if (editing) {
      const change = keepsValue ? {} : toValueChange(kind, values, editing.view);
      await credentials.update(editing.credential.id, { ...details, ...change });
      if (folder_id !== editing.credential.folder_id) await folders.moveCredential(editing.credential.id, folder_id);
    } else {
      await credentials.create({ ...details, kind, folder_id, value: toNewValue(kind, values) });
    }
    onSaved();
  }

  async function test() {
    const values = await validated(form, ['members'], { recursive: true });
    if (!editing) return credentials.testDraft(kind, toNewValue(kind, values));
    const { value } = keepsValue ? { value: '' } : toValueChange(kind, values, editing.view);
    return value ? credentials.testDraft(kind, value, editing.credential.id) : credentials.test(editing.credential.id);
  }

  return (
    <FormDialog
      title={editing ? '编辑凭据' : '添加凭据'}
      width={640}
      form={form}
      initial={initialValues(editing, newKind, folderId)}
      extra={<LiveTestButton test={test} />}
      submit={save}
      onClose={onClose}
    >
      <div className="form-grid">
        <NameField />
        <FormItem name="kind" label="类型">
          <Select
            showSearch={{ optionFilterProp: 'label' }}
            virtual={false}
            disabled={!!editing}
            options={KIND_OPTIONS}
            onChange={chooseKind}
          />
        </FormItem>
      </div>
      {keepsValue ? (
        <Alert
          type="info"
          title="这类凭据的内容不会回显，要修改需整份重新填写。"
          action={
            <Button size="small" onClick={() => setReentering(true)}>
              重新填写
            </Button>
          }
        />
      ) : (
        <ValueFields
          key={kind}
          kind={kind}
          stored={!editing ? [] : storage === 'plain' ? [WHOLE_VALUE] : editing.view.secrets_set}
        />
      )}
      <Divider plain size="small">
        以下信息 AI 可以看到，请勿填写密钥
      </Divider>
      <div className="form-grid">
        <FormItem name="account" label="账号">
          <Input />
        </FormItem>
        <FormItem name="expires_at" label="到期日" {...asUnixSeconds}>
          <DatePicker className="fill" placeholder="永不过期" />
        </FormItem>
        <FormItem name="tags" label="标签">
          <ListInput placeholder="每输入一个按回车" />
        </FormItem>
        <FormItem name="remark" label="备注">
          <Input />
        </FormItem>
        <FormItem name="folder_id" label="文件夹">
          <FolderSelect placeholder="未归类" />
        </FormItem>
        <FormItem name="allowed_capabilities" label="只允许这些能力使用">
          <CapabilitySelect mode="multiple" placeholder="留空即所有能力" />
        </FormItem>
      </div>
    </FormDialog>
  );
}
