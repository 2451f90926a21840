/** The mail client: accounts whose codes stay in the vault, the local cache of headers and bodies, and what the
 * person does to messages on the server. */
import { invoke } from './bridge';

export interface MailAccount {
  id: string;
  email: string;
  displayName: string | null;
  credentialId: string;
  imapHost: string;
  imapPort: number;
  smtpHost: string;
  smtpPort: number;
  useSsl: boolean;
  enabled: boolean;
  sortOrder: number;
  createdAt: number;
  updatedAt: number;
  lastSyncedAt: number | null;
  signature: string | null;
}

export interface CreateMailAccountInput {
  email: string;
  displayName?: string | null;
  authCode: string;
  imapHost: string;
  imapPort: number;
  smtpHost: string;
  smtpPort: number;
  signature?: string | null;
}

export interface DiscoveredMailConfig {
  imapHost: string;
  imapPort: number;
  smtpHost: string;
  smtpPort: number;
  useSsl: boolean;
  displayName: string | null;
  source: 'ispdb' | 'guess';
}

export interface MailMessageMeta {
  id: string;
  accountId: string;
  folder: string;
  uid: number;
  messageId: string | null;
  fromAddr: string | null;
  fromName: string | null;
  toAddr: string[] | null;
  ccAddr: string[] | null;
  subject: string | null;
  snippet: string | null;
  date: number | null;
  isRead: boolean;
  isStarred: boolean;
  hasAttachment: boolean;
  size: number | null;
}

export interface MailAttachment {
  id: string;
  messageId: string;
  filename: string | null;
  mime: string | null;
  size: number | null;
  partId: string | null;
  cachePath: string | null;
}

export interface MailBody {
  bodyText: string | null;
  /** The sender's HTML: shown only in a frame that runs no script and loads nothing from outside. */
  bodyHtml: string | null;
  attachments: MailAttachment[];
  /** The remote pictures that were asked for and could not be shown, each with the reason. */
  refusedImages: { url: string; reason: string }[];
}

/** The folders the cache knows by these names; the server's own names may differ. */
export const MAIL_FOLDERS = ['inbox', 'sent', 'drafts', 'trash', 'archive'] as const;

export const mail = {
  accounts: () => invoke<MailAccount[]>('mail_list_accounts'),
  addAccount: (input: CreateMailAccountInput) => invoke<MailAccount>('mail_add_account', { input }),
  deleteAccount: (accountId: string) => invoke<boolean>('mail_delete_account', { accountId }),
  defaultAccount: () => invoke<string | null>('mail_get_default_account'),
  setDefaultAccount: (accountId: string | null) => invoke('mail_set_default_account', { accountId }),
  /** Null for an address without a dotted domain. */
  autodiscover: (email: string) => invoke<DiscoveredMailConfig | null>('mail_autodiscover', { email }),
  testConnection: (accountId: string) => invoke('mail_test_connection', { accountId }),
  /** Logs in to the IMAP server with what the form holds, before anything is stored. */
  testConfig: (input: { email: string; authCode: string; imapHost: string; imapPort: number }) =>
    invoke('mail_test_config', { input }),
  /** Whether the server has a mailbox for the folder, such as "archive". */
  hasFolder: (accountId: string, folder: string) => invoke<boolean>('mail_has_folder', { accountId, folder }),

  /** How many new unread messages it brought. */
  syncFolder: (accountId: string, folder: string) => invoke<number>('mail_sync_folder', { accountId, folder }),
  messages: (accountId: string, folder: string, limit: number, offset: number) =>
    invoke<MailMessageMeta[]>('mail_list_messages', { accountId, folder, limit, offset }),
  totalUnread: () => invoke<number>('mail_total_unread'),

  read: (messageId: string, loadRemoteImages: boolean) =>
    invoke<MailBody>('mail_read_message', { messageId, loadRemoteImages }),
  downloadAttachment: (attachmentId: string, destPath: string) =>
    invoke<number>('mail_download_attachment', { attachmentId, destPath }),
  setRead: (messageId: string, isRead: boolean) => invoke('mail_set_read', { messageId, isRead }),
  setStarred: (messageId: string, isStarred: boolean) => invoke('mail_set_starred', { messageId, isStarred }),
  markFolderRead: (accountId: string, folder: string) => invoke<number>('mail_mark_all_read', { accountId, folder }),
  remove: (messageId: string) => invoke('mail_delete_message', { messageId }),
  archive: (messageId: string) => invoke('mail_archive_message', { messageId }),
};
