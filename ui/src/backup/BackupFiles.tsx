import { App } from 'antd';
import { useState } from 'react';
import { backups, dialog } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { formatDate, nowSeconds } from '../frame/format';
import { Row, Section } from '../frame/Page';
import { BackupDialog, RestoreDialog } from './backupDialogs';

const filters = [{ name: 'Tavik 备份', extensions: ['tavik'] }];

export function BackupFiles() {
  const { message } = App.useApp();
  const [destination, setDestination] = useState<string | null>(null);
  const [source, setSource] = useState<string | null>(null);
  const defaultPath = `tavik-${formatDate(nowSeconds())}.tavik`;

  return (
    <Section title="备份文件">
      <Row title="导出备份" note="所有凭据、密码历史和文件夹，加密成一个文件。">
        <ActionButton type="primary" action={() => dialog.save({ defaultPath, filters }).then(setDestination)}>
          导出…
        </ActionButton>
      </Row>
      <Row title="从备份恢复" note="把一个备份文件合并进金库。">
        <ActionButton action={() => dialog.openFile({ filters }).then(setSource)}>选择文件…</ActionButton>
      </Row>
      {destination && (
        <BackupDialog
          title="导出备份"
          okText="导出"
          note={`保存到 ${destination}`}
          save={(passphrase) =>
            backups.save(passphrase, destination).then((count) => void message.success(`已备份 ${count} 条凭据`))
          }
          onClose={() => setDestination(null)}
        />
      )}
      {source && (
        <RestoreDialog
          source={source}
          restore={(passphrase, mode) => backups.restore(passphrase, source, mode)}
          onClose={() => setSource(null)}
        />
      )}
    </Section>
  );
}
