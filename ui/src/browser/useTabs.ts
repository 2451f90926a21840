import { useEffect, useRef, useState } from 'react';
import { browser, errorMessage, type TabsSnapshot } from '../api';
import { useEvent } from '../frame/hooks';

/** The program's tabs, kept current by its events; an event that came first outranks the first load's answer. */
export function useTabs() {
  const [snapshot, setSnapshot] = useState<TabsSnapshot>();
  const [error, setError] = useState<string>();
  const pushed = useRef(false);
  useEvent('browser://tabs-changed', (next) => {
    pushed.current = true;
    setSnapshot(next);
    setError(undefined);
  });
  const load = () =>
    browser.snapshot().then(
      (next) => pushed.current || setSnapshot(next),
      (failure: unknown) => pushed.current || setError(errorMessage(failure)),
    );
  useEffect(() => void load(), []);
  return { snapshot, error, reload: load };
}
