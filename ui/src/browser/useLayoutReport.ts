import { useLayoutEffect, type DependencyList, type RefObject } from 'react';
import type { EmbedRect } from '../api';

/** Logical pixels of the window's client area, which our page fills. */
export function rectOf(element: Element): EmbedRect {
  const box = element.getBoundingClientRect();
  return { x: box.left, y: box.top, w: box.width, h: box.height };
}

/**
 * Runs `report` now and whenever the element may have moved or changed size. A move alone, such as a bar above it
 * that grows, changes its size as well, or the window's.
 */
export function useLayoutReport(
  element: RefObject<Element | null>,
  report: (element: Element) => void,
  inputs: DependencyList,
) {
  useLayoutEffect(() => {
    const target = element.current!;
    const run = () => report(target);
    run();
    const observer = new ResizeObserver(run);
    observer.observe(target);
    window.addEventListener('resize', run);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', run);
    };
  }, inputs);
}
