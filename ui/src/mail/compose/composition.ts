import type { SendMailInput } from '../../api';

/** What the composer's form holds. */
export interface ComposeValues {
  accountId: string;
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  body: string;
  attachments: string[];
  scheduled: boolean;
  /** Unix seconds, when `scheduled`. */
  sendAt?: number;
}

/** Addresses typed or pasted into one box: split at commas, semicolons and line breaks, but never inside a quoted
 *  display name or angle brackets; blanks dropped, each kept once. */
export function splitAddresses(entries: string[]): string[] {
  const addresses: string[] = [];
  for (const entry of entries) {
    let current = '';
    let quoted = false;
    let bracketed = false;
    for (const char of entry) {
      if (char === '"') quoted = !quoted;
      else if (char === '<' && !quoted) bracketed = true;
      else if (char === '>' && !quoted) bracketed = false;
      if (!quoted && !bracketed && /[,;，；\n]/.test(char)) {
        addresses.push(current);
        current = '';
      } else {
        current += char;
      }
    }
    addresses.push(current);
  }
  return [...new Set(addresses.map((address) => address.trim()).filter(Boolean))];
}

/** The last part of a path, as the mail will name the file. */
export const fileName = (path: string) => path.split('/').filter(Boolean).pop() ?? path;

/** Why the chosen time can't be used, if it can't. */
export function scheduleProblem(sendAt: number | undefined, now: number): string | undefined {
  if (sendAt === undefined) return '请选择发送时间';
  if (sendAt <= now) return '定时时间必须晚于当前时间';
  return undefined;
}

export function toSendInput(values: ComposeValues): SendMailInput {
  return {
    accountId: values.accountId,
    to: splitAddresses(values.to),
    cc: splitAddresses(values.cc),
    bcc: splitAddresses(values.bcc),
    subject: values.subject.trim(),
    bodyText: values.body,
    bodyHtml: null,
    attachments: values.attachments,
  };
}
