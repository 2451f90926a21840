import { useEffect, useRef, useState } from 'react';
import { siteIcons, type FaviconPayload } from '../api';
import { useEvent } from '../frame/hooks';

/** Each tab's icon as its page last gave it, a `data:` address; `null` when the page has none. */
export type TabIcons = ReadonlyMap<number, string | null>;

/** What an answer of the program's live icons adds: nothing for a tab that was heard of after it was asked. */
export function withLive(icons: TabIcons, live: FaviconPayload[], heardSince: ReadonlySet<number>): TabIcons {
  const next = new Map(icons);
  for (const entry of live) if (!heardSince.has(entry.tab_id)) next.set(entry.tab_id, entry.icon);
  return next;
}

/**
 * The icons of the strip's tabs: from each page's icon as it changes, and for tabs that were there before this strip
 * listened (when it mounts, or a tab that comes from another window), from what the program holds.
 */
export function useTabIcons(ids: number[]): TabIcons {
  const [icons, setIcons] = useState<TabIcons>(() => new Map());
  const known = useRef(new Set<number>());
  const waiting = useRef(new Set<Set<number>>());

  useEvent('browser://favicon', ({ tab_id, icon }) => {
    known.current.add(tab_id);
    for (const heard of waiting.current) heard.add(tab_id);
    setIcons((before) => new Map(before).set(tab_id, icon));
  });

  const key = ids.join(',');
  useEffect(() => {
    const unknown = ids.filter((id) => !known.current.has(id));
    if (!unknown.length) return;
    for (const id of unknown) known.current.add(id);
    const heard = new Set<number>();
    waiting.current.add(heard);
    siteIcons
      .live(unknown)
      .then(
        (live) => setIcons((before) => withLive(before, live, heard)),
        // Without it a tab shows what it shows without an icon.
        () => undefined,
      )
      .finally(() => waiting.current.delete(heard));
  }, [key]);

  return icons;
}
