import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from 'react';

// The browser's pages are native views laid over the page area, above anything of ours drawn there; while a menu or a
// dialog of the window is open, wherever in the window it is drawn from, the page area is given back to us.
const CoverContext = createContext<(delta: number) => void>(() => {});
const CoveredContext = createContext(false);

/** Counts, for one window, the menus and dialogs that are open. */
export function CoverProvider({ children }: { children: ReactNode }) {
  const [count, setCount] = useState(0);
  const [change] = useState(() => (delta: number) => setCount((before) => before + delta));
  return (
    <CoverContext value={change}>
      <CoveredContext value={count > 0}>{children}</CoveredContext>
    </CoverContext>
  );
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
