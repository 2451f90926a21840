import { useEffect, useSyncExternalStore } from 'react';
import { Declined, useConfirm, type Question } from './hooks';

// The route lives in the address's fragment, so that it survives a reload and a lock.
const current = () => window.location.hash.slice(1) || '/vault';

function onChange(notify: () => void) {
  window.addEventListener('hashchange', notify);
  return () => window.removeEventListener('hashchange', notify);
}

/** "/clients/tokens" is the tab "tokens" of the page "/clients". */
export function useRoute() {
  const [, page = '', tab] = useSyncExternalStore(onChange, current).split('/');
  return { page: `/${page}`, tab };
}

// Each resolves true when the person lets the route change.
const leaveGuards = new Set<() => Promise<boolean>>();

export function navigate(route: string) {
  if (route === current()) return;
  const guards = [...leaveGuards];
  if (guards.length === 0) {
    window.location.hash = route;
    return;
  }
  void (async () => {
    for (const guard of guards) if (!(await guard())) return;
    window.location.hash = route;
  })();
}

const LEAVE: Question = { title: '放弃没有保存的修改？', content: '离开这里，刚才的修改不会保存。', okText: '放弃' };

/** While `unsaved` holds, a change of page or tab first asks whether what was changed may go. */
export function useLeaveGuard(unsaved: boolean) {
  // The confirm dialog's modal is the app's own, so the first render's `ask` serves for as long as this is mounted.
  const ask = useConfirm();
  useEffect(() => {
    if (!unsaved) return;
    const guard = () =>
      ask(LEAVE).then(
        () => true,
        (failure: unknown) => {
          if (failure instanceof Declined) return false;
          throw failure;
        },
      );
    leaveGuards.add(guard);
    return () => void leaveGuards.delete(guard);
  }, [unsaved]);
}
