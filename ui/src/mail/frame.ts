/** The document that the reader's frame shows. The frame runs no script and reaches no command; this policy also keeps
 * it from loading anything, so a sender's remote pictures show only once they have been fetched and embedded. */
const POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";

export function readerDocument(html: string) {
  return `<!doctype html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${POLICY}"><base target="_blank"><style>body{font:14px/1.6 system-ui,sans-serif;margin:12px;word-break:break-word}img{max-width:100%}</style></head><body>${html}</body></html>`;
}

/** Whether the HTML still names pictures on the sender's servers. */
export const hasRemotePictures = (html: string) => /<img[^>]+src\s*=\s*["']?https?:\/\//i.test(html);

export const senderOf = (message: { fromName: string | null; fromAddr: string | null }) =>
  message.fromName || message.fromAddr || '(未知发件人)';
