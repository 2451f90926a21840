import { useEffect, useRef, useState } from 'react';
import { reading } from '../api';
import { useCover } from './cover';

/** A keystroke waits this long for the next before its suggestions are asked for. */
const SUGGEST_DELAY_MS = 150;

export interface SuggestionState {
  items: string[];
  active: number;
  /** The suggestion that the arrow keys chose, if any. */
  chosen: string | undefined;
  move: (by: number) => void;
}

/** The engine's suggestions for what is being typed; an empty query asks for none. Late answers are dropped. */
export function useSuggestions(query: string): SuggestionState {
  const [items, setItems] = useState<string[]>([]);
  const [active, setActive] = useState(-1);
  const asked = useRef(0);
  useEffect(() => {
    const number = ++asked.current;
    setActive(-1);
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
  const move = (by: number) => {
    if (!items.length) return;
    setActive((before) => Math.min(Math.max(before + by, -1), items.length - 1));
  };
  return { items, active, chosen: active >= 0 ? items[active] : undefined, move };
}

/** The list under the address bar; the page is given back to us while it is open, for it lies over the page. */
export function Suggestions({ state, onPick }: { state: SuggestionState; onPick: (text: string) => void }) {
  const open = state.items.length > 0;
  useCover(open);
  if (!open) return null;
  return (
    <ul className="address-suggestions" role="listbox" aria-label="搜索联想">
      {state.items.map((item, index) => (
        <li
          key={item}
          role="option"
          aria-selected={index === state.active}
          // Before the field's blur, which would close the list.
          onMouseDown={(event) => {
            event.preventDefault();
            onPick(item);
          }}
        >
          {item}
        </li>
      ))}
    </ul>
  );
}
