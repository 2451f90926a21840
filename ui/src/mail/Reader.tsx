import { DeleteOutlined, DownloadOutlined, FolderOutlined, PictureOutlined } from '@ant-design/icons';
import { Alert, Flex, Tag, Typography } from 'antd';
import { useState } from 'react';
import { dialog, mail, type MailAttachment, type MailMessageMeta } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { formatBytes, formatTime } from '../frame/format';
import { useQuery } from '../frame/hooks';
import { Loaded, Section } from '../frame/Page';
import { hasRemotePictures, readerDocument, senderOf } from './frame';

interface ReaderProps {
  message: MailMessageMeta;
  /** Deleted or archived. */
  onGone: () => void;
  onChanged: () => void;
  /** The account's server has an archive folder. */
  canArchive: boolean;
}

/** One message. Opening it marks it read; its HTML is shown in a sandboxed frame, with remote pictures only when
 * the person asks for them for this message. */
export function Reader({ message, onGone, onChanged, canArchive }: ReaderProps) {
  const [remote, setRemote] = useState(false);
  const [read, setRead] = useState(message.isRead);
  const body = useQuery(() => mail.read(message.id, remote), [message.id, remote]);
  const toggleRead = () =>
    mail.setRead(message.id, !read).then(() => {
      setRead(!read);
      onChanged();
    });
  return (
    <Section
      title={<span className="ellipsis">{message.subject ?? '(无主题)'}</span>}
      extra={
        <Flex gap={4}>
          <ActionButton size="small" action={toggleRead} success={read ? '已标为未读' : '已标为已读'}>
            {read ? '标为未读' : '标为已读'}
          </ActionButton>
          {canArchive && message.folder !== 'archive' && (
            <ActionButton size="small" icon={<FolderOutlined />} action={() => mail.archive(message.id).then(onGone)}>
              归档
            </ActionButton>
          )}
          <ActionButton
            size="small"
            danger
            icon={<DeleteOutlined />}
            action={() => mail.remove(message.id).then(onGone)}
          >
            删除
          </ActionButton>
        </Flex>
      }
    >
      <Flex vertical gap={12} className="mail-reader">
        <Typography.Text type="secondary">
          {senderOf(message)}
          {message.fromName && message.fromAddr ? ` <${message.fromAddr}>` : ''}
          {message.date ? ` · ${formatTime(message.date)}` : ''}
        </Typography.Text>
        <Loaded query={body}>
          {(data) => (
            <>
              {data.attachments.length > 0 && (
                <Flex gap={8} wrap>
                  {data.attachments.map((attachment) => (
                    <Attachment key={attachment.id} attachment={attachment} />
                  ))}
                </Flex>
              )}
              {data.bodyHtml !== null && !remote && hasRemotePictures(data.bodyHtml) && (
                <ActionButton size="small" icon={<PictureOutlined />} action={async () => setRemote(true)}>
                  显示这封邮件的远程图片
                </ActionButton>
              )}
              {remote && data.refusedImages.length > 0 && (
                <Alert
                  type="warning"
                  showIcon
                  message={`${data.refusedImages.length} 张远程图片未能显示`}
                  description={
                    <ul className="mail-refused-images">
                      {data.refusedImages.map(({ url, reason }) => (
                        <li key={url}>
                          {url}：{reason}
                        </li>
                      ))}
                    </ul>
                  }
                />
              )}
              {data.bodyHtml !== null ? (
                <iframe
                  title="邮件正文"
                  className="mail-body"
                  sandbox=""
                  referrerPolicy="no-referrer"
                  srcDoc={readerDocument(data.bodyHtml)}
                />
              ) : (
                <pre className="mail-text">{data.bodyText ?? '（这封邮件没有正文）'}</pre>
              )}
            </>
          )}
        </Loaded>
      </Flex>
    </Section>
  );
}

function Attachment({ attachment }: { attachment: MailAttachment }) {
  const name = attachment.filename ?? '附件';
  const save = async () => {
    const path = await dialog.save({ title: `保存 ${name}`, defaultPath: name });
    if (path) await mail.downloadAttachment(attachment.id, path);
  };
  return (
    <Tag>
      <ActionButton type="link" size="small" icon={<DownloadOutlined />} action={save} label={`保存 ${name}`}>
        {name}
        {attachment.size !== null ? ` (${formatBytes(attachment.size)})` : ''}
      </ActionButton>
    </Tag>
  );
}
