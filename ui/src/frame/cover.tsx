import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from 'react';

// The browser's pages are native views laid over the page area, above anything of ours drawn there; while a menu or a
// dialog of the window is open, wherever in the window it is drawn from, the page area is given back to us.
const CoverContext = createContext<(delta: number) => void>(() => {});
const CoveredContext = createContext(false);

/** Counts, for one window, the menus and dialogs that are open. */
export function CoverProvider({ children }: { children: ReactNode }) {
  const [count, setCount] = useState(0);
  const [change] = useState(() => (delta: number) => setCount((before) => before + delta));
  useToastsOverPages(change);
  return (
    <CoverContext value={change}>
      <CoveredContext value={count > 0}>{children}</CoveredContext>
    </CoverContext>
  );
}

/**
 * Toasts come down from the top of the window, one below the other, and a long one wraps: while one reaches down into
 * the page area, it covers the pages as a menu does.
 */
function useToastsOverPages(change: (delta: number) => void) {
  useEffect(() => {
    let over = false;
    let frame = 0;
    const check = () => {
      frame = 0;
      const area = document.querySelector('.browser-page-area')?.getBoundingClientRect();
      const toasts = [...document.querySelectorAll('.ant-message-notice')];
      const reaches = area !== undefined && toasts.some((toast) => toast.getBoundingClientRect().bottom > area.top);
      if (reaches === over) return;
      over = reaches;
      change(reaches ? 1 : -1);
    };
    const soon = () => {
      frame ||= requestAnimationFrame(check);
    };
    // Measuring lays the window out, so only what happens among the toasts is looked at: not every key typed elsewhere.
    const toasts = '.ant-message';
    const among = (node: Node | null) =>
      node instanceof Element ? node.closest(toasts) !== null || node.querySelector(toasts) !== null : false;
    const moved = (event: Event) => {
      if (among(event.target as Node | null)) soon();
    };
    // Toasts come and go as elements, and move as they slide in and as those above them leave.
    const changes = new MutationObserver((records) => {
      const touched = (record: MutationRecord) =>
        among(record.target) || [...record.addedNodes, ...record.removedNodes].some(among);
      if (records.some(touched)) soon();
    });
    changes.observe(document.body, { childList: true, subtree: true });
    document.addEventListener('animationend', moved, true);
    document.addEventListener('transitionend', moved, true);
    return () => {
      changes.disconnect();
      document.removeEventListener('animationend', moved, true);
      document.removeEventListener('transitionend', moved, true);
      cancelAnimationFrame(frame);
      if (over) change(-1);
    };
  }, [change]);
}

/** Whether a menu or dialog of the window is open, so that no page may be shown over it. */
export function useCovered() {
  return useContext(CoveredContext);
}

/** Hides the pages while `open`. */
export function useCover(open: boolean) {
  const change = useContext(CoverContext);
  useEffect(() => {
    if (!open) return;
    change(1);
    return () => change(-1);
  }, [open, change]);
}

/** Hides the pages while what `work` starts is under way: for a question that is asked and answered in one call. */
export function useCoverWhile() {
  const change = useContext(CoverContext);
  return useCallback(
    async <Result,>(work: () => Promise<Result>) => {
      change(1);
      try {
        return await work();
      } finally {
        change(-1);
      }
    },
    [change],
  );
}

/** Hides the pages for as long as it is mounted: for dialogs. */
export function Covering({ children }: { children: ReactNode }) {
  useCover(true);
  return children;
}
