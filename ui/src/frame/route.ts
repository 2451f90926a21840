import { useSyncExternalStore } from 'react';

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

export function navigate(route: string) {
  window.location.hash = route;
}
