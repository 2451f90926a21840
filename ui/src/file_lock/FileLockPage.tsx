import { KeyOutlined } from '@ant-design/icons';
import { Alert, Button, Flex, Form, Input, Progress, Tag, Typography } from 'antd';
import { useState } from 'react';
import { dialog, fileLock, type FileLockProgress, type LockedFile } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { FormDialog } from '../frame/FormDialog';
import { formatBytes } from '../frame/format';
import { FormItem } from '../frame/FormItem';
import { useAction, useEvent, useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Page, Row, Section } from '../frame/Page';
import { PathButtons } from '../frame/PathButtons';

export default function FileLockPage() {
  const status = useQuery(fileLock.status);
  const files = useQuery(fileLock.list);
  const reload = () => Promise.all([status.reload(), files.reload()]);
  return (
    <Page
      title="文件加密"
      subtitle="把单个文件或文件夹就地加密成 .tavik 密文：原文件被替换，解密后还原到原处。"
      actions={<RecoverButton />}
    >
      <RecoveryKey exported={status.data?.recoveryExported} onChanged={reload} />
      <Encrypt disabled={!status.data?.recoveryExported} onDone={reload} />
      <Loaded query={files}>
        {(list) => {
          // A decrypted file is plaintext again: it leaves the encrypted list and waits below to be encrypted anew.
          const encrypted = list.filter((file) => file.state === 'encrypted');
          const decrypted = list.filter((file) => file.state !== 'encrypted');
          return (
            <>
              <Section title="已加密">
                {encrypted.length === 0 && (
                  <EmptyState text={list.length === 0 ? '还没有加密过文件' : '没有仍处于加密状态的文件'} />
                )}
                {encrypted.map((file) => (
                  <FileRow key={file.id} file={file} onChanged={reload} />
                ))}
              </Section>
              {decrypted.length > 0 && (
                <Section title="已解密，可重新加密">
                  {decrypted.map((file) => (
                    <FileRow key={file.id} file={file} onChanged={reload} />
                  ))}
                </Section>
              )}
            </>
          );
        }}
      </Loaded>
    </Page>
  );
}

function RecoveryKey({ exported, onChanged }: { exported?: boolean; onChanged: () => Promise<unknown> }) {
  const [key, setKey] = useState<string | null>(null);
  const make = useAction();
  return (
    <Section title="恢复密钥">
      {key ? (
        <Flex vertical gap={8}>
          <Alert
            type="warning"
            showIcon
            title="这是唯一一次显示恢复密钥。金库损坏或重装后，只有它能打开你的密文。请抄下或存到安全的地方。"
          />
          <Typography.Paragraph copyable={{ text: key }} className="mono generated">
            {key}
          </Typography.Paragraph>
          <ActionButton
            type="primary"
            action={async () => {
              await fileLock.confirmRecovery();
              setKey(null);
              await onChanged();
            }}
          >
            我已妥善保存
          </ActionButton>
        </Flex>
      ) : (
        <Row
          title={exported ? '已保存恢复密钥' : '还没有保存恢复密钥'}
          note={
            exported ? '重新生成后旧的恢复密钥立即失效，需要再确认一次。' : '加密文件之前，请先生成并保存恢复密钥。'
          }
        >
          <Button
            type={exported ? 'default' : 'primary'}
            icon={<KeyOutlined />}
            loading={make.busy}
            onClick={() => make.run(async () => setKey(await fileLock.setupRecovery()))}
          >
            {exported ? '重新生成…' : '生成恢复密钥'}
          </Button>
        </Row>
      )}
    </Section>
  );
}

function Encrypt({ disabled, onDone }: { disabled: boolean; onDone: () => Promise<unknown> }) {
  const [progress, setProgress] = useState<FileLockProgress | null>(null);
  useEvent('file-lock://progress', setProgress);
  const encrypting = useAction();
  const encrypt = (chosen: string[]) =>
    encrypting.run(async () => {
      setProgress(null);
      const done = await fileLock.encrypt(chosen);
      await onDone();
      if (done.length < chosen.length) throw new Error(`${chosen.length - done.length} 个没有加密成功，仍是明文`);
    }, '已加密');
  return (
    <Section
      title="加密"
      extra={
        <Flex gap={8}>
          <PathButtons
            files={{ label: '加密文件…', title: '选择要加密的文件' }}
            folder={{ label: '加密文件夹…', title: '选择要加密的文件夹' }}
            disabled={disabled}
            onPick={encrypt}
          />
          <ActionButton
            size="small"
            action={async () => {
              const path = await dialog.openFile({
                title: '选择要解密的 .tavik 文件',
                filters: [{ name: 'Tavik 密文', extensions: ['tavik'] }],
              });
              if (path) await fileLock.decryptPath(path).then(onDone);
            }}
            success="已解密"
          >
            解密 .tavik 文件…
          </ActionButton>
        </Flex>
      }
    >
      {encrypting.busy && progress ? (
        <div>
          <span className="note">
            正在加密 {progress.current}（{progress.done + 1} / {progress.total}）
          </span>
          <Progress percent={Math.floor((progress.done / progress.total) * 100)} size="small" />
        </div>
      ) : (
        <span className="note">
          {disabled
            ? '先保存恢复密钥才能加密。'
            : '符号链接和有多个硬链接的文件不能加密：删掉一个名字，明文仍会留在别处。'}
        </span>
      )}
    </Section>
  );
}

function FileRow({ file, onChanged }: { file: LockedFile; onChanged: () => Promise<unknown> }) {
  const encrypted = file.state === 'encrypted';
  return (
    <Row
      title={
        <>
          {file.originalName} <Tag color={encrypted ? 'green' : 'default'}>{encrypted ? '已加密' : '明文'}</Tag>
          {file.missing && <Tag color="orange">文件已不在</Tag>}
        </>
      }
      note={`${file.currentPath} · ${formatBytes(file.sizeBytes)}`}
    >
      {encrypted ? (
        <ActionButton size="small" action={() => fileLock.decrypt(file.id).then(onChanged)} success="已解密">
          解密
        </ActionButton>
      ) : (
        <>
          <ActionButton size="small" action={() => fileLock.open(file.id)}>
            打开
          </ActionButton>
          <ActionButton size="small" action={() => fileLock.reencrypt(file.id).then(onChanged)} success="已重新加密">
            重新加密
          </ActionButton>
        </>
      )}
      <ActionButton
        size="small"
        type="text"
        confirm={{ title: `移除 ${file.originalName} 的记录？`, content: '磁盘上的文件不动。', okText: '移除' }}
        action={() => fileLock.forget(file.id).then(onChanged)}
      >
        移除记录
      </ActionButton>
    </Row>
  );
}

interface RecoverForm {
  recoveryKey: string;
  cipherPath: string;
}

function RecoverButton() {
  const [open, setOpen] = useState(false);
  const [form] = Form.useForm<RecoverForm>();
  return (
    <>
      <Button onClick={() => setOpen(true)}>用恢复密钥解密…</Button>
      {open && (
        <FormDialog<RecoverForm>
          form={form}
          title="用恢复密钥解密"
          okText="解密"
          submit={async ({ recoveryKey, cipherPath }) => fileLock.recover(recoveryKey, cipherPath, null)}
          onClose={() => setOpen(false)}
        >
          <FormItem name="cipherPath" label=".tavik 文件的路径" rules={[{ required: true }]}>
            <Input
              className="mono"
              addonAfter={
                <Button
                  type="link"
                  size="small"
                  onClick={async () => {
                    const path = await dialog.openFile({
                      title: '选择 .tavik 文件',
                      filters: [{ name: 'Tavik 密文', extensions: ['tavik'] }],
                    });
                    if (path) form.setFieldValue('cipherPath', path);
                  }}
                >
                  选择…
                </Button>
              }
            />
          </FormItem>
          <FormItem name="recoveryKey" label="恢复密钥" rules={[{ required: true }]}>
            <Input.TextArea rows={2} className="mono" />
          </FormItem>
          <span className="note">解出的文件放在密文旁边，密文本身保留。</span>
        </FormDialog>
      )}
    </>
  );
}
