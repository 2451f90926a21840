import type { SearchEngine } from '../api';

const SEARCH: Record<SearchEngine, (query: string) => string> = {
  bing: (q) => `https://www.bing.com/search?q=${q}`,
  google: (q) => `https://www.google.com/search?q=${q}`,
  duckduckgo: (q) => `https://duckduckgo.com/?q=${q}`,
  baidu: (q) => `https://www.baidu.com/s?wd=${q}`,
};

/** The stored engine's name, trimmed as the program reads it; anything else searches with the default. */
export function searchEngine(stored: string | null): SearchEngine {
  const name = (stored ?? '').trim();
  return name in SEARCH ? (name as SearchEngine) : 'bing';
}

export const searchUrl = (engine: SearchEngine, query: string) => SEARCH[engine](encodeURIComponent(query));

const WEB = /^(https?:\/\/|about:blank$)/i;
const HOST =
  /^(localhost|\d{1,3}(\.\d{1,3}){3}|\[[0-9a-f:.]+\]|([a-z0-9\u00a1-\uffff-]+\.)+[a-z\u00a1-\uffff][a-z0-9\u00a1-\uffff-]*)(:\d{1,5})?([/?#]|$)/i;
const PLAIN_HTTP = /^(localhost|\d{1,3}(\.\d{1,3}){3}|\[[0-9a-f:.]+\])(:|\/|$)/i;

const parses = (text: string) => {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
};

/**
 * What the address bar opens for what was typed: a web address as it is, a host name or address with a scheme
 * added, anything else as a search. Other schemes (file:, javascript:, data:) are searched for, never opened: the
 * bar opens web pages only. Null when there is nothing to open.
 */
export function addressFor(typed: string, engine: SearchEngine): string | null {
  const text = typed.trim();
  if (!text) return null;
  if (WEB.test(text) && parses(text)) return text;
  if (!/\s/.test(text) && HOST.test(text)) {
    const address = `${PLAIN_HTTP.test(text) ? 'http' : 'https'}://${text}`;
    if (parses(address)) return address;
  }
  return searchUrl(engine, text);
}

/** What the bar shows for a tab: nothing for the new-tab page, so that typing starts at once. */
export const shownAddress = (tab: { blank: boolean; url: string } | undefined) =>
  !tab || tab.blank || tab.url === 'about:blank' ? '' : tab.url;

/**
 * The address as the bar shows it while the person is not in it, in at most about `chars` characters: a host too
 * long for the bar loses its left part, a label at a time, never its registrable site, which a long look-alike
 * name would otherwise push out of sight. What follows the host may run past the bar's end.
 */
export function barAddress(url: string, site: string, chars: number): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return url;
  }
  const host = parsed.hostname;
  const start = url.toLowerCase().indexOf(host, parsed.protocol.length);
  if (!site || start < 0 || !(host === site || host.endsWith(`.${site}`))) return url;
  const room = Math.max(chars - start - 1, site.length);
  if (host.length <= chars - start) return url;
  let kept = host.slice(host.length - room);
  // The cut falls between labels, so that no part of a name passes for another.
  if (kept !== site && host[host.length - room - 1] !== '.') kept = kept.slice(kept.indexOf('.') + 1);
  if (kept.length < site.length) kept = site;
  return `${url.slice(0, start)}…${kept.startsWith('.') ? kept : `.${kept}`}${url.slice(start + host.length)}`;
}
