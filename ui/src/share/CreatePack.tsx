import { LockOutlined, ReloadOutlined } from '@ant-design/icons';
import { Alert, Button, Flex, Form, Input, List, Select, Typography } from 'antd';
import { useState } from 'react';
import { copySecretText, dialog, fileLock, share, type SharePack, type ShareItem } from '../api';
import { IconButton } from '../frame/ActionButton';
import { FormItem } from '../frame/FormItem';
import { useAction, useQuery, validated } from '../frame/hooks';
import { PathButtons } from '../frame/PathButtons';
import { Section } from '../frame/Page';
import { CopyButton } from '../lock/SecretText';
import { ShareProgressBar, useShareProgress } from './ShareProgressBar';

interface PackForm {
  password: string;
  recipientIds: string[];
  note?: string;
  recipientNote?: string;
  passwordHint?: string;
  expiresAt?: string;
}

const baseName = (path: string) => path.split('/').filter(Boolean).pop() ?? path;

export function CreatePack() {
  const [form] = Form.useForm<PackForm>();
  const [items, setItems] = useState<{ item: ShareItem; label: string }[]>([]);
  const [made, setMade] = useState<SharePack | null>(null);
  const contacts = useQuery(share.contacts);
  const locked = useQuery(fileLock.list);
  const { progress, reset } = useShareProgress();
  const creating = useAction();

  const add = (paths: (string | null)[]) =>
    setItems((before) => [
      ...before,
      ...paths
        .filter((path): path is string => !!path)
        .map((path) => ({
          item: { kind: 'path' as const, value: path },
          label: path,
        })),
    ]);

  async function newPassword() {
    form.setFieldValue('password', await share.generatePassword());
  }

  const create = () =>
    creating.run(async () => {
      const values = await validated(form);
      const first = items[0]?.label ?? '分享包';
      const dest = await dialog.save({
        title: '保存分享包',
        defaultPath: `${baseName(first).replace(/\.[^.]*$/, '')}.tvks`,
      });
      if (!dest) return;
      reset();
      setMade(
        await share.create({
          items: items.map(({ item }) => item),
          password: values.password,
          dest,
          recipientIds: values.recipientIds ?? [],
          note: values.note || null,
          recipientNote: values.recipientNote || null,
          passwordHint: values.passwordHint || null,
          expiresAt: values.expiresAt || null,
        }),
      );
      setItems([]);
    });

  return (
    <>
      <Section
        title="要打包的内容"
        extra={
          <Flex gap={8}>
            <PathButtons
              files={{ label: '添加文件…', title: '选择要打包的文件' }}
              folder={{ label: '添加文件夹…', title: '选择要打包的文件夹' }}
              onPick={add}
            />
            <Select
              size="small"
              placeholder="添加已加密的文件"
              value={null}
              style={{ width: 200 }}
              options={(locked.data ?? []).map((file) => ({ value: file.id, label: file.originalName }))}
              onChange={(id: string) => {
                const file = locked.data?.find((each) => each.id === id);
                if (file)
                  setItems((before) => [...before, { item: { kind: 'record', value: id }, label: file.currentPath }]);
              }}
            />
          </Flex>
        }
      >
        <List
          size="small"
          locale={{ emptyText: '还没有选择文件。文件夹会先压缩成 zip 再加密。' }}
          dataSource={items}
          renderItem={({ label }, index) => (
            <List.Item
              actions={[
                <Button
                  key="remove"
                  type="link"
                  size="small"
                  onClick={() => setItems(items.filter((_, i) => i !== index))}
                >
                  移除
                </Button>,
              ]}
            >
              {label}
            </List.Item>
          )}
        />
      </Section>
      <Section title="口令与收件人">
        <Form<PackForm> form={form} layout="vertical" className="inline-form" spellCheck={false}>
          <FormItem label="口令" required>
            <Flex gap={4} align="center">
              <FormItem name="password" noStyle rules={[{ required: true, min: 4, message: '口令至少 4 个字符' }]}>
                <Input.Password aria-label="口令" placeholder="至少 4 个字符；用「生成」得到一串好读的单词" />
              </FormItem>
              <IconButton label="生成" icon={<ReloadOutlined />} onClick={newPassword} />
              <CopyButton copy={() => copySecretText(form.getFieldValue('password') ?? '')} />
            </Flex>
          </FormItem>
          <FormItem name="recipientIds" label="公钥收件人（可选：对方装了 Tavik 就能免口令打开）">
            <Select
              mode="multiple"
              placeholder="从通讯录选择"
              options={(contacts.data ?? []).map((contact) => ({ value: contact.id, label: contact.name }))}
            />
          </FormItem>
          <FormItem name="note" label="给收件人的留言（加密在包里）">
            <Input.TextArea rows={2} />
          </FormItem>
          <Flex gap={8}>
            <FormItem name="recipientNote" label="发给谁（只记在本机台账）" style={{ flex: 1 }}>
              <Input />
            </FormItem>
            <FormItem name="passwordHint" label="口令提示（只记在本机台账）" style={{ flex: 1 }}>
              <Input />
            </FormItem>
            <FormItem name="expiresAt" label="有效期（仅提醒）" style={{ flex: 1 }}>
              <Input placeholder="2026-12-31" />
            </FormItem>
          </Flex>
        </Form>
        <Flex vertical gap={8}>
          {creating.busy && <ShareProgressBar progress={progress} />}
          <Button
            type="primary"
            icon={<LockOutlined />}
            disabled={!items.length}
            loading={creating.busy}
            onClick={create}
          >
            加密打包…
          </Button>
        </Flex>
      </Section>
      {made && (
        <Alert
          type="success"
          showIcon
          closable
          onClose={() => setMade(null)}
          title={`已生成 ${made.displayName}（${made.itemCount} 个文件）`}
          description={
            <Typography.Text>
              {made.packPath}
              <br />
              口令请用另一条渠道（电话、当面或别的 App）告诉对方，不要和文件发在同一个窗口。
            </Typography.Text>
          }
        />
      )}
    </>
  );
}
