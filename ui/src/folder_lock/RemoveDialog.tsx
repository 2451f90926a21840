import { Input, Radio } from 'antd';
import { useState } from 'react';
import type { LockedFolder } from '../api';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';

interface RemoveDialogProps {
  folder: LockedFolder;
  remove: (decryptTo: string | null) => Promise<void>;
  onClose: () => void;
}

export function RemoveDialog({ folder, remove, onClose }: RemoveDialogProps) {
  const [elsewhere, setElsewhere] = useState(false);
  return (
    <FormDialog<{ decryptTo?: string }>
      title={`移除「${folder.displayName}」的加密`}
      okText="解密并移除"
      width={520}
      submit={({ decryptTo }) => remove(elsewhere ? (decryptTo ?? '').trim() : null)}
      onClose={onClose}
    >
      <Radio.Group value={elsewhere} onChange={(event) => setElsewhere(event.target.value as boolean)}>
        <Radio value={false}>解密回原位置 {folder.mountPoint}</Radio>
        <Radio value>解密到另一个空文件夹</Radio>
      </Radio.Group>
      {elsewhere && (
        <FormItem name="decryptTo" label="解密到" rules={[{ required: true, whitespace: true }]}>
          <Input aria-label="解密到" />
        </FormItem>
      )}
    </FormDialog>
  );
}
