import type { AddressHint, VisitEntry } from '../api';

/** One line under the address bar: what it opens, and how it reads. */
export interface Suggestion {
  kind: 'history' | 'correction' | 'search';
  url: string;
  title: string;
}

/** A correction first, then the history entries that match, then what the search engine suggests. */
export function suggestionsOf(
  hint: AddressHint | undefined,
  entries: VisitEntry[],
  searches: string[] = [],
): Suggestion[] {
  const lines: Suggestion[] = [];
  if (hint?.did_you_mean) lines.push({ kind: 'correction', url: hint.did_you_mean, title: '' });
  for (const entry of entries) lines.push({ kind: 'history', url: entry.url, title: entry.title });
  for (const search of searches) lines.push({ kind: 'search', url: search, title: search });
  return lines;
}

/**
 * The text the bar shows for what was typed and a completion of it: the typed letters as they were written, then
 * the rest of the completion. None when the completion doesn't continue the typed text (after "https://" or "www."
 * it still does, since the hint compares without them).
 */
export function completedText(typed: string, completion: string | null): string | null {
  if (!completion || !typed) return null;
  const bare = typed.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').replace(/^www\./i, '');
  if (completion.length <= bare.length || !completion.toLowerCase().startsWith(bare.toLowerCase())) return null;
  return typed + completion.slice(bare.length);
}

/** The hosts of open tabs and favorites, for completions that no visit has given yet. */
export function hostsOf(urls: string[]): string[] {
  const hosts = new Set<string>();
  for (const url of urls) {
    try {
      const { protocol, hostname } = new URL(url);
      if (protocol === 'http:' || protocol === 'https:') hosts.add(hostname);
    } catch {
      // not an address
    }
  }
  return [...hosts];
}
