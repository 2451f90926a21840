import { ClockCircleOutlined, SearchOutlined } from '@ant-design/icons';
import { Input, type InputRef } from 'antd';
import { type KeyboardEvent, type RefObject, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { browsingHistory, type AddressHint, type SearchEngine, type TabInfo } from '../api';
import { addressFor, barAddress, shownAddress } from './address';
import { useCover } from '../frame/cover';
import { useSearchSuggestions } from './searchSuggestions';
import { completedText, hostsOf, suggestionsOf, type Suggestion } from './suggestions';
import { useFavorites } from './useFavorites';

/** Keys that come faster than this are one ask of the history: the bar keeps up, the suggestions follow. */
const ASK_DELAY_MS = 40;

interface AddressBarProps {
  active: TabInfo | undefined;
  engine: SearchEngine;
  onOpen: (url: string) => void;
}

/**
 * The address of the active tab, and while the person types: the rest of a known address shown selected after the
 * caret, and the visits that match, with a correction of a mistyped host, in a list under the bar.
 */
export function AddressBar({ active, engine, onOpen }: AddressBarProps) {
  const address = shownAddress(active);
  const [typed, setTyped] = useState(address);
  const [editing, setEditing] = useState(false);
  const [completion, setCompletion] = useState<string | null>(null);
  const [visits, setVisits] = useState<Suggestion[]>([]);
  const [chosen, setChosen] = useState(-1);
  const input = useRef<InputRef>(null);
  const asked = useRef(0);
  const waiting = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(waiting.current), []);
  const { all } = useFavorites();
  // Read once for each change of the favorites, not at each key: there may be many.
  const favoriteHosts = useMemo(
    () => hostsOf(all.filter((favorite) => favorite.kind === 'url').map((favorite) => favorite.url)),
    [all],
  );
  const searches = useSearchSuggestions(editing ? typed : '');
  const lines = [...visits, ...suggestionsOf(undefined, [], searches)];
  const open = editing && lines.length > 0;
  // The list lies where the page would be drawn over it.
  useCover(open);

  // What the person is typing is not overwritten by the page's own changes of address.
  useEffect(() => {
    if (!editing) setTyped(address);
  }, [address, active?.id, editing]);
  useEffect(() => setEditing(false), [active?.id]);
  useEffect(() => {
    if (!editing) {
      setVisits([]);
      setCompletion(null);
    }
  }, [editing]);

  const shown = (editing && completedText(typed, completion)) || typed;
  // Out of the bar, a host too long for it keeps its site in sight; in it, the address is whole.
  const [focused, setFocused] = useState(false);
  const chars = useBarChars(input);
  const value = focused || editing ? shown : barAddress(shown, active?.site ?? '', chars);
  useLayoutEffect(() => {
    if (focused) input.current?.input?.select();
  }, [focused]);
  // The completed part stays selected, so that the next letter replaces it.
  useLayoutEffect(() => {
    const element = input.current?.input;
    if (element && shown !== typed && document.activeElement === element)
      element.setSelectionRange(typed.length, shown.length);
  }, [shown, typed]);

  const ask = (text: string, complete: boolean) => {
    const turn = ++asked.current;
    clearTimeout(waiting.current);
    if (!text.trim()) {
      setVisits([]);
      setCompletion(null);
      return;
    }
    waiting.current = setTimeout(() => {
      const hint: Promise<AddressHint> = browsingHistory
        .hint(text, favoriteHosts)
        .catch(() => ({ inline: null, did_you_mean: null }));
      void Promise.all([hint, browsingHistory.suggest(text).catch(() => [])]).then(([given, entries]) => {
        if (turn !== asked.current) return;
        setCompletion(complete ? given.inline : null);
        setVisits(suggestionsOf(given, entries));
        setChosen(-1);
      });
    }, ASK_DELAY_MS);
  };

  const onlyCompletionSelected = () => {
    const element = input.current?.input;
    return !element || (element.selectionStart === typed.length && element.selectionEnd === shown.length);
  };

  const typesThroughCompletion = (event: KeyboardEvent<HTMLInputElement>) =>
    shown !== typed &&
    event.key === shown[typed.length] &&
    !event.ctrlKey &&
    !event.altKey &&
    !event.metaKey &&
    !event.nativeEvent.isComposing &&
    onlyCompletionSelected();

  const go = (text: string) => {
    const url = addressFor(text, engine);
    if (!url) return;
    setEditing(false);
    onOpen(url);
  };

  return (
    <div className="address-box">
      <Input
        ref={input}
        className="address-bar"
        aria-label="地址栏"
        placeholder="搜索或输入网址"
        spellCheck={false}
        autoComplete="off"
        value={value}
        onFocus={() => setFocused(true)}
        onChange={(event) => {
          const next = event.target.value;
          setEditing(true);
          // Deleting letters asks for no completion: it would put back what was just removed.
          const grew = next.length > typed.length && next.startsWith(typed);
          if (!grew) setCompletion(null);
          setTyped(next);
          ask(next, grew);
        }}
        onBlur={() => {
          setEditing(false);
          setFocused(false);
        }}
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            setEditing(false);
            setTyped(address);
          } else if (event.key === 'ArrowDown' && open) {
            event.preventDefault();
            setChosen((index) => Math.min(index + 1, lines.length - 1));
          } else if (event.key === 'ArrowUp' && open) {
            event.preventDefault();
            setChosen((index) => Math.max(index - 1, -1));
          } else if (typesThroughCompletion(event)) {
            // The letter is the completion's next: only the selection moves. Writing the field instead would
            // repaint the whole window at each key, and fast typing through a known address would fall behind.
            event.preventDefault();
            const next = typed + event.key;
            // The selection of the rest follows the render; one that is typed to its end is left.
            if (next === shown) input.current?.input?.setSelectionRange(next.length, next.length);
            setTyped(next);
            ask(next, true);
          } else if (
            (event.key === 'Backspace' || event.key === 'Delete') &&
            shown !== typed &&
            onlyCompletionSelected()
          ) {
            // The first key takes the completion away, and leaves what was typed; a wider selection (all of it,
            // after Ctrl+A) goes as in any field.
            event.preventDefault();
            setCompletion(null);
          }
        }}
        onPressEnter={() => go(lines[chosen]?.url ?? shown)}
      />
      {open && (
        <ul className="address-suggestions" role="listbox" aria-label="地址建议">
          {lines.map((line, index) => (
            <li
              key={`${line.kind}:${line.url}`}
              role="option"
              aria-selected={index === chosen}
              className={index === chosen ? 'chosen' : undefined}
              data-kind={line.kind}
              // Before the bar's blur, which would close the list.
              onMouseDown={(event) => {
                event.preventDefault();
                go(line.url);
              }}
            >
              {line.kind === 'correction' ? (
                <>
                  <SearchOutlined /> 您是不是要找 <b>{line.url}</b>
                </>
              ) : line.kind === 'search' ? (
                <>
                  <SearchOutlined />
                  <span className="suggestion-title">{line.title}</span>
                </>
              ) : (
                <>
                  <ClockCircleOutlined /> <span className="suggestion-title">{line.title || line.url}</span>
                  <span className="note suggestion-url">{line.url}</span>
                </>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** About how many characters of the bar's font its field shows, as the window is now. */
function useBarChars(input: RefObject<InputRef | null>) {
  const [chars, setChars] = useState(80);
  useLayoutEffect(() => {
    const element = input.current?.input;
    if (!element) return;
    const measure = () => {
      const context = document.createElement('canvas').getContext('2d');
      if (!context) return;
      context.font = getComputedStyle(element).font;
      const sample = 'abcdefghijklmnopqrstuvwxyz.-/';
      const each = context.measureText(sample).width / sample.length;
      if (each > 0) setChars(Math.max(Math.floor(element.clientWidth / each), 12));
    };
    measure();
    const watch = new ResizeObserver(measure);
    watch.observe(element);
    return () => watch.disconnect();
  }, [input]);
  return chars;
}
