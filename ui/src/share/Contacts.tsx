import { DeleteOutlined, EditOutlined, UserAddOutlined } from '@ant-design/icons';
import { Button, Input, Typography } from 'antd';
import { useState } from 'react';
import { share, type ShareContact } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Row, Section } from '../frame/Page';

export function Contacts() {
  const contacts = useQuery(share.contacts);
  const identity = useQuery(share.identity);
  const [adding, setAdding] = useState(false);
  const [renaming, setRenaming] = useState<ShareContact | null>(null);
  return (
    <>
      <Section title="我的收件人码">
        <Loaded query={identity}>
          {({ code, createdAt }) => (
            <Row
              title={
                <Typography.Text copyable={{ text: code }} className="mono">
                  {code}
                </Typography.Text>
              }
              note={`生成于 ${createdAt}。这是公钥，可以公开发给任何人；别人用它加密发给你的包，你免口令就能打开。`}
            >
              <ActionButton
                size="small"
                confirm={{
                  title: '换一个新的收件人码？',
                  content: '发给旧码的包在本机就只能用口令打开了。',
                  okText: '换新的',
                }}
                action={() => share.regenerateIdentity().then(identity.reload)}
              >
                重新生成
              </ActionButton>
            </Row>
          )}
        </Loaded>
      </Section>
      <Section
        title="通讯录"
        extra={
          <Button size="small" type="primary" icon={<UserAddOutlined />} onClick={() => setAdding(true)}>
            添加收件人…
          </Button>
        }
      >
        <Loaded query={contacts}>
          {(list) => (
            <>
              {list.length === 0 && <EmptyState text="还没有收件人。请对方在他的 Tavik 里复制收件人码发给你。" />}
              {list.map((contact) => (
                <Row
                  key={contact.id}
                  title={contact.name}
                  note={[contact.code, contact.note].filter(Boolean).join(' · ')}
                >
                  <ActionButton
                    type="text"
                    label="改名"
                    icon={<EditOutlined />}
                    action={async () => setRenaming(contact)}
                  />
                  <ActionButton
                    type="text"
                    label="删除"
                    icon={<DeleteOutlined />}
                    confirm={{ title: `删除收件人 ${contact.name}？`, okText: '删除' }}
                    action={() => share.deleteContact(contact.id).then(contacts.reload)}
                  />
                </Row>
              ))}
            </>
          )}
        </Loaded>
      </Section>
      {adding && (
        <FormDialog<{ name: string; code: string; note?: string }>
          title="添加收件人"
          okText="添加"
          submit={({ name, code, note }) => share.addContact(name, code, note || null).then(contacts.reload)}
          onClose={() => setAdding(false)}
        >
          <FormItem name="name" label="备注名" rules={[{ required: true, whitespace: true }]}>
            <Input placeholder="如「甲方」" />
          </FormItem>
          <FormItem name="code" label="收件人码" rules={[{ required: true }]}>
            <Input.TextArea rows={2} placeholder="tavik1-…" className="mono" />
          </FormItem>
          <FormItem name="note" label="备注">
            <Input />
          </FormItem>
        </FormDialog>
      )}
      {renaming && (
        <FormDialog<{ name: string }>
          title="改名"
          okText="保存"
          initial={{ name: renaming.name }}
          submit={({ name }) => share.renameContact(renaming.id, name).then(contacts.reload)}
          onClose={() => setRenaming(null)}
        >
          <FormItem name="name" label="备注名" rules={[{ required: true, whitespace: true }]}>
            <Input />
          </FormItem>
        </FormDialog>
      )}
    </>
  );
}
