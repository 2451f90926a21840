import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { favorites, type Favorite } from '../api';
import { useEvent, useQuery } from '../frame/hooks';

interface FavoritesState {
  all: Favorite[];
  icons: Record<string, string>;
  /** After a change that answered the whole list. */
  replace: (all: Favorite[]) => void;
  reload: () => void;
}

const FavoritesContext = createContext<FavoritesState>({ all: [], icons: {}, replace: () => {}, reload: () => {} });

/** The favorites and their icons, loaded once for the window and shared by its bars and dialogs. */
export function FavoritesProvider({ children }: { children: ReactNode }) {
  const list = useQuery(favorites.list);
  const icons = useQuery(favorites.icons);
  const [all, setAll] = useState<Favorite[]>([]);
  // A page's icon that the program kept is shown at once.
  useEvent('browser://favicon', ({ saved }) => saved && void icons.reload());
  useEffect(() => {
    if (list.data) setAll(list.data);
  }, [list.data]);
  const value: FavoritesState = {
    all,
    icons: icons.data ?? {},
    replace: (next) => {
      setAll(next);
      void icons.reload();
    },
    reload: () => {
      void list.reload();
      void icons.reload();
    },
  };
  return <FavoritesContext value={value}>{children}</FavoritesContext>;
}

export const useFavorites = () => useContext(FavoritesContext);

/** The stored icon of an address's host, or of its nearest parent domain. */
export function iconFor(icons: Record<string, string>, url: string): string | undefined {
  let host: string;
  try {
    const parsed = new URL(url);
    if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return undefined;
    host = parsed.hostname.replace(/\.+$/, '').replace(/^www\./, '');
  } catch {
    return undefined;
  }
  for (let key = host; key.includes('.'); key = key.slice(key.indexOf('.') + 1)) {
    if (icons[key]) return icons[key];
  }
  return undefined;
}
