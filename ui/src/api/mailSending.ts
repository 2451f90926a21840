/** Sending mail now or at a chosen time, and the OAuth sign-in of the accounts that need it. */
import { invoke } from './bridge';

/** One mail as the program sends it. Attachments are local paths, read when the mail goes out. */
export interface SendMailInput {
  accountId: string;
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  bodyText: string;
  bodyHtml: string | null;
  attachments: string[];
}

export interface ScheduledMail {
  id: string;
  accountId: string;
  toSummary: string | null;
  subject: string | null;
  /** Unix seconds. */
  scheduledAt: number;
  createdAt: number;
  status: 'pending' | 'sent' | 'failed';
  error: string | null;
}

export const mailSending = {
  send: (input: SendMailInput) => invoke('mail_send', { input }),
  /** Stored in the account's drafts folder on the server, not in the local cache. */
  saveDraft: (input: SendMailInput) => invoke('mail_save_draft', { input }),
  /** Refused unless `scheduledAt` is later than now. */
  schedule: (input: SendMailInput, scheduledAt: number) =>
    invoke<ScheduledMail>('mail_schedule_send', { input, scheduledAt }),
  /** What is still to go, soonest first. */
  listScheduled: () => invoke<ScheduledMail[]>('mail_list_scheduled'),
  /** False when there was no such mail. */
  cancelScheduled: (id: string) => invoke<boolean>('mail_cancel_scheduled', { id }),
};

export const mailSignIn = {
  /** Whether the address's provider takes only the OAuth sign-in. */
  required: (email: string) => invoke<boolean>('mail_oauth_required', { email }),
  /** Opens the provider's sign-in in the browser and waits for it, up to five minutes. */
  addAccount: (email: string, displayName: string | null) => invoke('mail_oauth_add_account', { email, displayName }),
  reauthorize: (accountId: string) => invoke('mail_oauth_reauthorize', { accountId }),
};
