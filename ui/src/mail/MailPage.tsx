import {
  DeleteOutlined,
  EditOutlined,
  PaperClipOutlined,
  PlusOutlined,
  StarFilled,
  StarOutlined,
  SyncOutlined,
} from '@ant-design/icons';
import { Button, Flex, List, Menu, Select, Typography } from 'antd';
import { useState } from 'react';
import { MAIL_FOLDERS, mail, type MailAccount, type MailMessageMeta } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { formatTime } from '../frame/format';
import { useEvent, useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Page, Section } from '../frame/Page';
import { AccountDialog } from './AccountDialog';
import { ComposeDialog } from './compose/ComposeDialog';
import { ScheduledMails } from './compose/ScheduledMails';
import { senderOf } from './frame';
import { Reader } from './Reader';

const PAGE_SIZE = 50;

const FOLDER_LABELS: Record<(typeof MAIL_FOLDERS)[number], string> = {
  inbox: '收件箱',
  sent: '已发送',
  drafts: '草稿',
  trash: '已删除',
  archive: '归档',
};

export default function MailPage() {
  const accounts = useQuery(mail.accounts);
  const [adding, setAdding] = useState(false);
  const [composing, setComposing] = useState(false);
  const [queued, setQueued] = useState(0);
  const [chosen, setChosen] = useState<string>();
  const known = accounts.data ?? [];
  return (
    <Page
      title="邮件"
      subtitle="邮箱授权码存在金库里；邮件头缓存在本地，正文在第一次打开时取回。"
      actions={
        <Flex gap={8}>
          <Button
            type="primary"
            icon={<EditOutlined />}
            disabled={known.length === 0}
            onClick={() => setComposing(true)}
          >
            写邮件
          </Button>
          <Button icon={<PlusOutlined />} onClick={() => setAdding(true)}>
            添加账户
          </Button>
        </Flex>
      }
    >
      <Loaded query={accounts}>
        {(list) =>
          list.length === 0 ? (
            <Section>
              <EmptyState text="还没有邮箱账户">
                <Button type="primary" onClick={() => setAdding(true)}>
                  添加账户
                </Button>
              </EmptyState>
            </Section>
          ) : (
            <>
              <Mailbox
                accounts={list}
                account={list.find((account) => account.id === chosen) ?? list[0]!}
                onChoose={setChosen}
                onChanged={accounts.reload}
              />
              <Section title="定时发送">
                <ScheduledMails accounts={list} version={queued} />
              </Section>
            </>
          )
        }
      </Loaded>
      {composing && (
        <ComposeDialog
          accounts={known}
          accountId={chosen}
          onClose={() => setComposing(false)}
          onDone={() => setQueued((version) => version + 1)}
        />
      )}
      {adding && (
        <AccountDialog
          onAdded={(id) => {
            setChosen(id);
            void accounts.reload();
          }}
          onClose={() => setAdding(false)}
        />
      )}
    </Page>
  );
}

interface MailboxProps {
  accounts: MailAccount[];
  account: MailAccount;
  onChoose: (id: string) => void;
  onChanged: () => void;
}

function Mailbox({ accounts, account, onChoose, onChanged }: MailboxProps) {
  const [folder, setFolder] = useState<string>('inbox');
  const [page, setPage] = useState(0);
  const [open, setOpen] = useState<MailMessageMeta>();
  const messages = useQuery(
    () => mail.messages(account.id, folder, PAGE_SIZE, page * PAGE_SIZE),
    [account.id, folder, page],
  );
  useEvent('mail://unread-changed', () => void messages.reload());
  // Asked of the server once per account: "归档" is offered only where a folder can take the mail.
  const archive = useQuery(() => mail.hasFolder(account.id, 'archive'), [account.id]);

  function go(next: { account?: string; folder?: string }) {
    if (next.account) onChoose(next.account);
    if (next.folder) setFolder(next.folder);
    setPage(0);
    setOpen(undefined);
  }

  return (
    <Flex gap={16} align="start" className="mailbox">
      <Flex vertical gap={8} className="mail-side">
        <Select
          aria-label="邮箱账户"
          value={account.id}
          options={accounts.map(({ id, email }) => ({ value: id, label: email }))}
          onChange={(id) => go({ account: id })}
        />
        <Menu
          mode="inline"
          selectedKeys={[folder]}
          items={MAIL_FOLDERS.map((key) => ({ key, label: FOLDER_LABELS[key] }))}
          onClick={({ key }) => go({ folder: key })}
        />
        <ActionButton
          icon={<SyncOutlined />}
          action={() => mail.syncFolder(account.id, folder).then(messages.reload)}
          success="已同步"
        >
          收信
        </ActionButton>
        <ActionButton
          icon={<DeleteOutlined />}
          danger
          confirm={{
            title: `删除账户 ${account.email}？`,
            content: '本地缓存的邮件和金库里的授权码一起删除，服务器上的邮件不动。',
            okText: '删除',
          }}
          action={() => mail.deleteAccount(account.id).then(onChanged)}
        >
          删除账户
        </ActionButton>
      </Flex>
      <Section
        title={`${account.email} · ${FOLDER_LABELS[folder as keyof typeof FOLDER_LABELS] ?? folder}`}
        extra={
          <Flex gap={8} align="center">
            <Button size="small" disabled={page === 0} onClick={() => setPage(page - 1)}>
              上一页
            </Button>
            <Typography.Text type="secondary">第 {page + 1} 页</Typography.Text>
            <Button size="small" disabled={(messages.data?.length ?? 0) < PAGE_SIZE} onClick={() => setPage(page + 1)}>
              下一页
            </Button>
          </Flex>
        }
      >
        <Loaded query={messages}>
          {(rows) =>
            rows.length === 0 ? (
              <EmptyState text="这个文件夹里还没有同步到邮件：点「收信」取回" />
            ) : (
              <List
                className="mail-list"
                dataSource={rows}
                renderItem={(message) => (
                  <MessageRow
                    message={message}
                    open={message.id === open?.id}
                    onOpen={() => setOpen({ ...message, isRead: true })}
                    onStar={() => mail.setStarred(message.id, !message.isStarred).then(messages.reload)}
                  />
                )}
              />
            )
          }
        </Loaded>
      </Section>
      {open && (
        <Reader
          key={open.id}
          message={open}
          onGone={() => {
            setOpen(undefined);
            void messages.reload();
          }}
          onChanged={messages.reload}
          canArchive={archive.data === true}
        />
      )}
    </Flex>
  );
}

interface MessageRowProps {
  message: MailMessageMeta;
  open: boolean;
  onOpen: () => void;
  onStar: () => Promise<unknown>;
}

function MessageRow({ message, open, onOpen, onStar }: MessageRowProps) {
  const classes = ['mail-row', message.isRead ? '' : 'unread', open ? 'open' : ''].join(' ');
  return (
    <List.Item className={classes} onClick={onOpen}>
      <Flex vertical className="mail-row-text ellipsis">
        <Flex justify="space-between" gap={8}>
          <span className="ellipsis mail-sender">{senderOf(message)}</span>
          <Typography.Text type="secondary">{message.date ? formatTime(message.date) : ''}</Typography.Text>
        </Flex>
        <span className="ellipsis">
          {message.hasAttachment && <PaperClipOutlined />} {message.subject ?? '(无主题)'}
        </span>
      </Flex>
      <span onClick={(event) => event.stopPropagation()}>
        <ActionButton
          type="text"
          size="small"
          label={message.isStarred ? '取消星标' : '加星标'}
          icon={message.isStarred ? <StarFilled /> : <StarOutlined />}
          action={onStar}
        />
      </span>
    </List.Item>
  );
}
