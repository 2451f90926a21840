import { appLock, listen, type LockStatus } from '../api';

let early: Promise<LockStatus> | undefined;
let arrived: LockStatus | undefined;
let changed = false;
let stopListening = () => {};

/** Asked as the main window's page starts, so that the answer is there once the window's code has loaded. */
export function askLockStatusEarly() {
  const asked = appLock.status();
  early = asked;
  asked.then(
    (status) => early === asked && (arrived = status),
    () => undefined,
  );
  // Until the window listens itself, a lock or an unlock makes the early answer stale.
  const forget = () => {
    early = arrived = undefined;
    changed = true;
  };
  const stops = [listen('applock://locked', forget), listen('applock://unlocked', forget)];
  stopListening = () => stops.forEach((stop) => stop());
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

/** Whether the lock changed after the early question and before the window listened itself, from which on it does. */
export function lockChangedBeforeListening() {
  stopListening();
  const before = changed;
  changed = false;
  return before;
}
