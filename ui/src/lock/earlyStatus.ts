import { appLock, type LockStatus } from '../api';

let early: Promise<LockStatus> | undefined;

/** Asked as the main window's page starts, so that the answer is there once the window's code has loaded. */
export function askLockStatusEarly() {
  early = appLock.status();
}

/** The early answer the first time, and a fresh one after that. */
export function lockStatus() {
  const answer = early ?? appLock.status();
  early = undefined;
  return answer;
}
