import { App, Input } from 'antd';
import { folderLock } from '../api';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';

interface RecoverForm {
  cipherRoot: string;
  recoveryKey: string;
  decryptTo: string;
}

/** Opens a volume with nothing but the recovery key, for example one copied from an old computer. */
export function RecoverDialog({ onClose }: { onClose: () => void }) {
  const { message } = App.useApp();
  return (
    <FormDialog<RecoverForm>
      title="用恢复密钥恢复"
      okText="恢复"
      width={560}
      submit={async ({ cipherRoot, recoveryKey, decryptTo }) => {
        const files = await folderLock.recover(cipherRoot.trim(), recoveryKey, decryptTo.trim());
        void message.success(`已恢复 ${files} 个文件`);
      }}
      onClose={onClose}
    >
      <FormItem name="cipherRoot" label="密文卷" extra="以 .tvkvault 结尾的文件夹" rules={[{ required: true }]}>
        <Input aria-label="密文卷" />
      </FormItem>
      <FormItem name="recoveryKey" label="恢复密钥" rules={[{ required: true }]}>
        <Input.TextArea aria-label="恢复密钥" autoSize={{ minRows: 2, maxRows: 3 }} />
      </FormItem>
      <FormItem name="decryptTo" label="恢复到" extra="一个空文件夹，或还不存在的文件夹" rules={[{ required: true }]}>
        <Input aria-label="恢复到" />
      </FormItem>
    </FormDialog>
  );
}
