import { Input, Typography } from 'antd';
import { storage, type StoragePlace } from '../api';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { useConfirm } from '../frame/hooks';
import { copyKey, folderKey, nameIn } from './keys';

interface DialogProps {
  place: StoragePlace;
  /** The folder that is open. */
  prefix: string;
  onChanged: () => void;
  onClose: () => void;
}

export function FolderDialog({
  place,
  prefix,
  onSaved,
  onClose,
}: Omit<DialogProps, 'onChanged'> & { onSaved: () => void }) {
  async function named(_: unknown, typed?: string) {
    if (folderKey(prefix, typed ?? '') === undefined) throw new Error('请填写名称');
  }
  return (
    <FormDialog<{ name: string }>
      title="新建文件夹"
      okText="新建"
      width={420}
      submit={({ name }) => storage.createFolder(place, folderKey(prefix, name) ?? '').then(onSaved)}
      onClose={onClose}
    >
      <FormItem name="name" label="名称" extra="带 / 可以一次建好几层。" rules={[{ validator: named }]}>
        <Input autoFocus />
      </FormItem>
    </FormDialog>
  );
}

/** Asks before a change lands on an object that is listed already. */
function useReplaceCheck(prefix: string, listed: string[]) {
  const ask = useConfirm();
  return async (key: string) => {
    if (!listed.includes(key)) return;
    await ask({ title: `覆盖 ${nameIn(prefix, key)}？`, content: '同名的对象已经存在，会被替换。', okText: '覆盖' });
  };
}

interface ObjectDialogProps extends DialogProps {
  source: string;
  /** The keys of the open folder's files. */
  listed: string[];
}

export function RenameDialog({ place, prefix, source, listed, onChanged, onClose }: ObjectDialogProps) {
  const checkReplace = useReplaceCheck(prefix, listed);
  async function submit({ name }: { name: string }) {
    const target = prefix + name;
    // Asking whether to replace the object with itself would make no sense.
    if (target === source) throw new Error('新名称与原名称相同');
    await checkReplace(target);
    await storage.rename(place, source, target).finally(onChanged);
  }
  return (
    <FormDialog<{ name: string }>
      title="重命名"
      okText="重命名"
      width={480}
      initial={{ name: nameIn(prefix, source) }}
      submit={submit}
      onClose={onClose}
    >
      <Typography.Paragraph type="secondary">
        存储桶里没有真正的改名：先复制成新名称，再删除原对象。
      </Typography.Paragraph>
      <FormItem name="name" label="新名称" extra="带 / 会移进子文件夹。" rules={[{ required: true, whitespace: true }]}>
        <Input autoFocus />
      </FormItem>
    </FormDialog>
  );
}

interface CopyTarget {
  bucket: string;
  key: string;
}

export function CopyDialog({
  place,
  prefix,
  source,
  listed,
  bucket,
  onChanged,
  onClose,
}: ObjectDialogProps & { bucket: string }) {
  const checkReplace = useReplaceCheck(prefix, listed);
  async function submit(target: CopyTarget) {
    const destBucket = target.bucket.trim() || bucket;
    if (destBucket === bucket && target.key === source) throw new Error('目标就是原对象，换一个存储桶或对象键');
    if (destBucket === bucket) await checkReplace(target.key);
    await storage.copy({ ...place, bucket }, source, destBucket, target.key).finally(onChanged);
  }
  return (
    <FormDialog<CopyTarget>
      title={`复制 ${nameIn(prefix, source)}`}
      okText="复制"
      width={480}
      initial={{ bucket, key: copyKey(source) }}
      submit={submit}
      onClose={onClose}
    >
      <Typography.Paragraph type="secondary">在存储服务端复制，不经过本机。</Typography.Paragraph>
      <FormItem name="bucket" label="目标存储桶" extra="同一个凭据能访问的桶。">
        <Input />
      </FormItem>
      <FormItem name="key" label="目标对象键" rules={[{ required: true, whitespace: true }]}>
        <Input autoFocus />
      </FormItem>
    </FormDialog>
  );
}
