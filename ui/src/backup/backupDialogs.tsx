import { Input, Typography } from 'antd';
import type { DuplicateMode, RestoreSummary } from '../api';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { NewPasswordFields } from '../frame/inputs';
import { useReveal } from '../lock/RevealPrompt';
import { DuplicateModeField, useImportReport } from './importing';

interface BackupDialogProps {
  title: string;
  okText: string;
  /** Where the backup goes. */
  note: string;
  save: (passphrase: string) => Promise<unknown>;
  onClose: () => void;
}

/** Asks for a new backup's passphrase. */
export function BackupDialog({ note, save, ...dialog }: BackupDialogProps) {
  const withReveal = useReveal();
  return (
    <FormDialog<{ password: string }> {...dialog} submit={({ password }) => withReveal(() => save(password))}>
      <Typography.Paragraph type="secondary">{note}</Typography.Paragraph>
      <NewPasswordFields autoFocus label="备份密码" />
      <div className="note">至少 16 个字符，或至少 12 个且含 3 类字符。忘记这个密码，备份就再也打不开。</div>
    </FormDialog>
  );
}

interface RestoreDialogProps {
  source: string;
  restore: (passphrase: string, mode: DuplicateMode) => Promise<RestoreSummary>;
  onClose: () => void;
}

export function RestoreDialog({ source, restore, onClose }: RestoreDialogProps) {
  const report = useImportReport();

  async function submit({ password, mode }: { password: string; mode: DuplicateMode }) {
    const { imported, overwritten, skipped, folders_created, mail_accounts, failed, errors } = await restore(
      password,
      mode,
    );
    report(
      { 新增凭据: imported, 覆盖: overwritten, 跳过: skipped, 新建文件夹: folders_created, 邮箱账号: mail_accounts },
      failed,
      errors,
    );
  }

  return (
    <FormDialog title="从备份恢复" okText="恢复" submit={submit} onClose={onClose}>
      <Typography.Paragraph type="secondary">{source} 会合并进金库，不会删除任何凭据。</Typography.Paragraph>
      <FormItem name="password" label="备份密码" rules={[{ required: true }]}>
        <Input.Password autoFocus />
      </FormItem>
      <DuplicateModeField canOverwrite />
    </FormDialog>
  );
}
