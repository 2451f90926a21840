import { Input, Typography } from 'antd';
import { useState } from 'react';
import { bitwarden, dialog, type BitwardenPreview, type DuplicateMode } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { Row, Section } from '../frame/Page';
import { Counts, DuplicateModeField, useImportReport } from './importing';

interface ChosenExport {
  path: string;
  preview: BitwardenPreview;
}

export function BitwardenImport() {
  const [chosen, setChosen] = useState<ChosenExport>();

  async function choose() {
    const path = await dialog.openFile({ filters: [{ name: 'Bitwarden 导出', extensions: ['json'] }] });
    if (path) setChosen({ path, preview: await bitwarden.preview(path) });
  }

  return (
    <Section title="Bitwarden">
      <Row title="导入登录项和安全笔记" note="支持 JSON 导出，明文或带密码的都可以。金库里已有的凭据不会被改动。">
        <ActionButton action={choose}>选择文件…</ActionButton>
      </Row>
      {chosen && <PreviewDialog {...chosen} onClose={() => setChosen(undefined)} />}
    </Section>
  );
}

function PreviewDialog({ path, preview, onClose }: ChosenExport & { onClose: () => void }) {
  const report = useImportReport();

  async function submit({ mode, password }: { mode: DuplicateMode; password?: string }) {
    const done = await bitwarden.import(path, mode, password);
    const counts = {
      登录项: done.login_imported,
      安全笔记: done.note_imported,
      新建文件夹: done.folders_created,
      跳过: done.skipped - done.unsupported_skipped,
      不支持: done.unsupported_skipped,
    };
    report(counts, done.failed, done.warnings);
  }

  return (
    <FormDialog title="从 Bitwarden 导入" okText="导入" submit={submit} onClose={onClose}>
      <Typography.Paragraph type="secondary">{path}</Typography.Paragraph>
      {preview.encrypted ? (
        <FormItem name="password" label="导出时设置的密码" rules={[{ required: true }]}>
          <Input.Password autoFocus />
        </FormItem>
      ) : (
        <FormItem extra="这个文件里是明文密码，导入后请删除它。">
          <Counts
            counts={{
              登录项: preview.login_count,
              安全笔记: preview.secure_note_count,
              文件夹: preview.folder_count,
              不支持: preview.unsupported_count,
            }}
          />
        </FormItem>
      )}
      <DuplicateModeField />
    </FormDialog>
  );
}
