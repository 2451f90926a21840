import { createContext, useContext, useEffect } from 'react';
import { appLock, type LockStatus } from '../api';
import { useEvent, useQuery } from '../frame/hooks';
import { lockChangedBeforeListening, lockStatus, takeArrivedLockStatus } from './earlyStatus';

const ACTIVITY_EVENTS = ['pointermove', 'pointerdown', 'keydown', 'wheel', 'touchstart', 'scroll'];
const ACTIVITY_REPORT_MS = 15_000;

function reportActivity() {
  let lastReport = -Infinity;
  const report = () => {
    if (performance.now() - lastReport < ACTIVITY_REPORT_MS) return;
    lastReport = performance.now();
    void appLock.reportActivity();
  };
  report();
  const listening = new AbortController();
  for (const name of ACTIVITY_EVENTS) {
    window.addEventListener(name, report, { capture: true, passive: true, signal: listening.signal });
  }
  return () => listening.abort();
}

/** The lock's state, kept current, and the main window's duties to it: reporting activity and locking when hidden. */
export function useLockStatus() {
  const query = useQuery(lockStatus, [], takeArrivedLockStatus);
  useEvent('applock://locked', query.reload);
  useEvent('applock://unlocked', query.reload);
  // Runs after the two above, which hear every change from now on.
  useEffect(() => void (lockChangedBeforeListening() && query.reload()), []);

  const policy = query.data?.enabled && !query.data.locked ? query.data.policy : undefined;
  const locksWhenIdle = (policy?.idleMinutes ?? 0) > 0;
  useEffect(() => (locksWhenIdle ? reportActivity() : undefined), [locksWhenIdle]);

  const { reload } = query;
  useEffect(() => {
    if (!policy?.lockOnHide) return;
    const lockIfHidden = () => document.hidden && void appLock.lock().then(reload);
    document.addEventListener('visibilitychange', lockIfHidden);
    return () => document.removeEventListener('visibilitychange', lockIfHidden);
  }, [policy?.lockOnHide, reload]);

  return query;
}

export const LockContext = createContext<{ status: LockStatus; reload: () => Promise<void> } | null>(null);

/** For the pages behind the lock screen. */
export const useAppLock = () => useContext(LockContext)!;
