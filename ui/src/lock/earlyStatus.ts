import { appLock, type LockStatus } from '../api';

let early: Promise<LockStatus> | undefined;
let arrived: LockStatus | undefined;

/** Asked as the main window's page starts, so that the answer is there once the window's code has loaded. */
export function askLockStatusEarly() {
  early = appLock.status();
  early.then(
    (status) => (arrived = status),
    () => undefined,
  );
}

/**
 * The early answer if it came before the window's first drawing, which then shows the lock screen or the pages at
 * once, instead of a placeholder first and the answer only after that has been drawn. Taken once.
 */
export function takeArrivedLockStatus() {
  const status = arrived;
  if (status) early = arrived = undefined;
  return status;
}

/** The early answer the first time, and a fresh one after that. */
export function lockStatus() {
  const answer = early ?? appLock.status();
  early = arrived = undefined;
  return answer;
}
