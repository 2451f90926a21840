import { useEffect, useRef, useState } from 'react';
import { reading } from '../api';

/** A keystroke waits this long for the next before the engine is asked. */
const SUGGEST_DELAY_MS = 150;

/** The search engine's suggestions for what is being typed; an empty text asks for none. Late answers are dropped. */
export function useSearchSuggestions(query: string): string[] {
  const [items, setItems] = useState<string[]>([]);
  const asked = useRef(0);
  useEffect(() => {
    const number = ++asked.current;
    if (!query.trim() || query.includes('://')) {
      setItems([]);
      return;
    }
    const timer = setTimeout(() => {
      reading
        .suggest(query)
        .then((found) => number === asked.current && setItems(found))
        .catch(() => number === asked.current && setItems([]));
    }, SUGGEST_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query]);
  return items;
}
