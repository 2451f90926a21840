import { useLayoutEffect, type DependencyList, type RefObject } from 'react';
import type { EmbedRect } from '../api';

/** Logical pixels of the window's client area, which our page fills. */
export function rectOf(element: Element): EmbedRect {
  const box = element.getBoundingClientRect();
  return { x: box.left, y: box.top, w: box.width, h: box.height };
}

/**
 * Runs `report` now and whenever the element may have moved or changed size: it, a neighbour or the window changed
 * size, or a neighbour came or went. A bar above that grows mostly shrinks the element too, but one that comes as
 * another of the same height goes only moves it.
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
    const sizes = new ResizeObserver(run);
    const watchNeighbours = () => {
      for (const neighbour of target.parentElement?.children ?? []) sizes.observe(neighbour);
    };
    sizes.observe(target);
    watchNeighbours();
    const neighbours = new MutationObserver(() => {
      watchNeighbours();
      run();
    });
    if (target.parentElement) neighbours.observe(target.parentElement, { childList: true });
    window.addEventListener('resize', run);
    return () => {
      sizes.disconnect();
      neighbours.disconnect();
      window.removeEventListener('resize', run);
    };
  }, inputs);
}
