import { Alert, Checkbox, Flex, Modal, Typography } from 'antd';
import { useState } from 'react';
import { dialog, folderLock, type LockedFolder } from '../api';
import { ActionButton } from '../frame/ActionButton';

interface RecoveryKeyDialogProps {
  folder: LockedFolder;
  recoveryKey: string;
  onConfirmed: () => Promise<void>;
  onClose: () => void;
}

/** The one moment the recovery key is shown: the lock starts only once the person says it is kept. */
export function RecoveryKeyDialog({ folder, recoveryKey, onConfirmed, onClose }: RecoveryKeyDialogProps) {
  const [kept, setKept] = useState(false);

  async function exportFile() {
    const destination = await dialog.save({ title: '保存恢复密钥', defaultPath: `${folder.displayName}-恢复密钥.txt` });
    if (destination) await folderLock.exportRecoveryFile(folder.id, recoveryKey, destination);
  }

  return (
    <Modal open centered width={560} title="保存恢复密钥" footer={null} onCancel={onClose}>
      <Flex vertical gap={12}>
        <Alert
          type="warning"
          showIcon
          title="金库丢了或忘了密码，只有这把恢复密钥能打开加密的文件夹。请把它存在密文卷之外的地方。"
        />
        <Typography.Paragraph copyable code className="recovery-key" aria-label="恢复密钥">
          {recoveryKey}
        </Typography.Paragraph>
        <Flex gap={8} align="center">
          <ActionButton action={exportFile} success="已导出">
            导出到文件…
          </ActionButton>
          <Checkbox aria-label="我已保存恢复密钥" checked={kept} onChange={(event) => setKept(event.target.checked)}>
            我已把恢复密钥保存在别处
          </Checkbox>
        </Flex>
        <Flex justify="end">
          <ActionButton
            type="primary"
            disabled={!kept}
            action={async () => {
              await folderLock.confirmRecovery(folder.id);
              onClose();
              await onConfirmed();
            }}
          >
            确认并开始加密
          </ActionButton>
        </Flex>
      </Flex>
    </Modal>
  );
}
