import { useEffect, useRef, type ReactNode } from 'react';
import { browser, type EmbedRect } from '../api';
import { pageAreaReport, type Reported } from './strip';

const rectOf = (element: Element): EmbedRect => {
  const box = element.getBoundingClientRect();
  return { x: box.left, y: box.top, w: box.width, h: box.height };
};

/**
 * The rectangle that the active tab's page covers. Each change of its place or size is reported, and its absence
 * too: while it is unmounted or `covered`, no page is shown over the window. What it holds shows only where no page
 * lies over it: the new-tab page, or a page that failed.
 */
export function PageArea({ covered, children }: { covered: boolean; children?: ReactNode }) {
  const area = useRef<HTMLDivElement>(null);
  const reported = useRef<Reported>(undefined);

  useEffect(() => {
    const element = area.current!;
    const report = () => {
      const next = pageAreaReport(reported.current, rectOf(element), covered);
      if (next === undefined) return;
      reported.current = next;
      void (next === 'hidden' ? browser.hide() : browser.setBounds(next));
    };
    report();
    // A size change shows here; a move alone, such as a bar above that grows, changes the area's size as well.
    const observer = new ResizeObserver(report);
    observer.observe(element);
    window.addEventListener('resize', report);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', report);
    };
  }, [covered]);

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
