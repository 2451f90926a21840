import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';

// The pages are native views laid over the page area, above anything of ours drawn there; while a menu or a dialog
// of ours is open, the page area is given back to us.
const CoverContext = createContext<(delta: number) => void>(() => {});

export function CoverProvider({ children, onChange }: { children: ReactNode; onChange: (covered: boolean) => void }) {
  const [count, setCount] = useState(0);
  useEffect(() => onChange(count > 0), [count > 0]);
  return <CoverContext value={(delta: number) => setCount((before) => before + delta)}>{children}</CoverContext>;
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

/** Hides the pages for as long as it is mounted: for dialogs. */
export function Covering({ children }: { children: ReactNode }) {
  useCover(true);
  return children;
}
