import { useEffect, useRef, type ReactNode } from 'react';
import { browser } from '../api';
import { pageAreaReport, type Reported } from './strip';
import { rectOf, useLayoutReport } from './useLayoutReport';

/**
 * The rectangle that the active tab's page covers. Each change of its place or size is reported, and its absence
 * too: while it is unmounted or `covered`, no page is shown over the window. What it holds shows only where no page
 * lies over it: the new-tab page, or a page that failed.
 */
export function PageArea({ covered, children }: { covered: boolean; children?: ReactNode }) {
  const area = useRef<HTMLDivElement>(null);
  const reported = useRef<Reported>(undefined);

  useLayoutReport(
    area,
    (element) => {
      const next = pageAreaReport(reported.current, rectOf(element), covered);
      if (next === undefined) return;
      reported.current = next;
      void (next === 'hidden' ? browser.hide() : browser.setBounds(next));
    },
    [covered],
  );

  useEffect(
    () => () => {
      void browser.hide();
    },
    [],
  );

  return (
    <div ref={area} className="browser-page-area">
      {children}
    </div>
  );
}
