import { App, Button, Form, Input } from 'antd';
import dayjs from 'dayjs';
import { useState } from 'react';
import { sync, type RemoteBackup, type SyncAccount, type SyncConfig } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { formatBytes, formatTime } from '../frame/format';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { useQuery, validated } from '../frame/hooks';
import { Loaded, Row, Section } from '../frame/Page';
import { KEPT } from '../vault/kinds';
import { BackupDialog, RestoreDialog } from './backupDialogs';

export function WebDavSync() {
  const stored = useQuery(sync.config);
  const [editing, setEditing] = useState(false);
  return (
    <Section title="WebDAV 同步">
      <Loaded query={stored}>
        {(config) => (
          <>
            <Row
              title={config.url || '还没有设置服务器'}
              note={
                config.url
                  ? [config.username, config.remote_dir].filter(Boolean).join(' · ')
                  : '把加密备份存到你自己的网盘或 NAS。只在你点上传或拉取时才传输。'
              }
            >
              <Button onClick={() => setEditing(true)}>设置服务器</Button>
            </Row>
            {config.url && <Transfers config={config} />}
            {editing && <ServerDialog config={config} onSaved={stored.reload} onClose={() => setEditing(false)} />}
          </>
        )}
      </Loaded>
    </Section>
  );
}

function describe({ exists, size_bytes, last_modified }: RemoteBackup) {
  if (!exists) return '服务器上还没有备份。';
  const time = dayjs(last_modified);
  return formatBytes(size_bytes) + (time.isValid() ? `，上传于 ${formatTime(time.unix())}` : '');
}

function Transfers({ config }: { config: SyncConfig }) {
  const { message } = App.useApp();
  const remote = useQuery(sync.preview, [config]);
  const [open, setOpen] = useState<'push' | 'pull'>();
  const close = () => setOpen(undefined);

  async function push(passphrase: string) {
    void message.success(`已上传 ${formatBytes(await sync.push(passphrase))}`);
    void remote.reload();
  }

  return (
    <Row
      title="服务器上的备份"
      note={remote.loading ? '正在查看…' : remote.data ? describe(remote.data) : remote.error}
    >
      <ActionButton action={remote.reload}>刷新</ActionButton>
      <Button disabled={remote.data?.exists === false} onClick={() => setOpen('pull')}>
        拉取
      </Button>
      <Button type="primary" onClick={() => setOpen('push')}>
        上传
      </Button>
      {open === 'push' && (
        <BackupDialog
          title="上传备份"
          okText="上传"
          note={`服务器上的 ${config.filename} 会被整个替换。如果别的电脑上传过新凭据，请先拉取。`}
          save={push}
          onClose={close}
        />
      )}
      {open === 'pull' && (
        <RestoreDialog source={`服务器上的 ${config.filename}`} restore={sync.pull} onClose={close} />
      )}
    </Row>
  );
}

function ServerDialog({ config, onSaved, onClose }: { config: SyncConfig; onSaved: () => void; onClose: () => void }) {
  const [form] = Form.useForm<SyncAccount>();
  return (
    <FormDialog
      title="WebDAV 服务器"
      form={form}
      initial={config}
      extra={
        <ActionButton action={() => validated(form).then(sync.test)} success="连接成功">
          测试连接
        </ActionButton>
      }
      submit={(account) => sync.configure(account).then(onSaved)}
      onClose={onClose}
    >
      <FormItem name="url" label="地址" rules={[{ required: true, whitespace: true }]}>
        <Input autoFocus placeholder="https://dav.example.com/dav/" />
      </FormItem>
      <div className="form-grid">
        <FormItem name="username" label="用户名" rules={[{ required: true, whitespace: true }]}>
          <Input />
        </FormItem>
        <FormItem name="password" label="密码" rules={[{ required: !config.has_password }]}>
          <Input.Password placeholder={config.has_password ? KEPT : undefined} />
        </FormItem>
      </div>
      <FormItem name="remote_dir" label="远端文件夹">
        <Input placeholder="如 tavik，不存在会自动创建" />
      </FormItem>
    </FormDialog>
  );
}
