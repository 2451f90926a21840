import { ClockCircleOutlined, SearchOutlined } from '@ant-design/icons';
import { type KeyboardEvent, type RefObject, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { browsingHistory, type AddressHint, type SearchEngine, type TabInfo } from '../api';
import { addressFor, barAddress, shownAddress } from './address';
import { useCover } from '../frame/cover';
import { useSearchSuggestions } from './searchSuggestions';
import { completedText, hostsOf, suggestionsOf, type Suggestion } from './suggestions';
import { useFavorites } from './useFavorites';
import { PageWords } from './PageWords';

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
  // What the field holds is the person's while they type: the page reads it, and writes it only to show the
  // address, a completion or what Escape gives back. A key runs none of the page's drawing, as in a plain field; the
  // list and the completion follow once typing pauses.
  const input = useRef<HTMLInputElement>(null);
  const typedNow = useRef(address);
  const [typed, setTyped] = useState(address);
  const [editing, setEditing] = useState(false);
  const editingNow = useRef(false);
  const [visits, setVisits] = useState<Suggestion[]>([]);
  const [chosen, setChosen] = useState(-1);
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

  const edit = (now: boolean) => {
    editingNow.current = now;
    setEditing(now);
    // A late answer for what was typed no longer applies.
    if (!now) {
      ++asked.current;
      clearTimeout(waiting.current);
    }
  };
  useEffect(() => edit(false), [active?.id]);
  useEffect(() => {
    if (!editing) setVisits([]);
  }, [editing]);

  // Out of the bar, a host too long for it keeps its site in sight; in it, the address is whole. What the person is
  // typing is not overwritten by the page's own changes of address.
  const [focused, setFocused] = useState(false);
  const chars = useBarChars(input);
  const site = active?.site ?? '';
  useLayoutEffect(() => {
    const element = input.current;
    if (editing || !element) return;
    typedNow.current = address;
    const text = focused ? address : barAddress(address, site, chars);
    if (element.value !== text) element.value = text;
  }, [editing, focused, address, site, chars]);
  useLayoutEffect(() => {
    if (focused) input.current?.select();
  }, [focused]);

  // The rest of a known address after what was typed, selected, so that the next letter replaces it; drawn with the
  // list that came with it, unless a key came since.
  const [completion, setCompletion] = useState<{ turn: number; text: string; rest: string | null }>();
  useLayoutEffect(() => {
    const element = input.current;
    if (!element || !completion || completion.turn !== asked.current || !editingNow.current) return;
    const shown = completedText(completion.text, completion.rest) || completion.text;
    if (element.value === shown) return;
    element.value = shown;
    if (document.activeElement === element) element.setSelectionRange(completion.text.length, shown.length);
  }, [completion]);

  const ask = (text: string, complete: boolean) => {
    const turn = ++asked.current;
    clearTimeout(waiting.current);
    if (!text.trim()) {
      setTyped(text);
      setVisits([]);
      return;
    }
    waiting.current = setTimeout(() => {
      setTyped(text);
      const hint: Promise<AddressHint> = browsingHistory
        .hint(text, favoriteHosts)
        .catch(() => ({ inline: null, did_you_mean: null }));
      void Promise.all([hint, browsingHistory.suggest(text).catch(() => [])]).then(([given, entries]) => {
        if (turn !== asked.current || !editingNow.current) return;
        setCompletion({ turn, text, rest: complete ? given.inline : null });
        setVisits(suggestionsOf(given, entries));
        setChosen(-1);
      });
    }, ASK_DELAY_MS);
  };

  /** Whether the rest of a completion is shown, and selected alone. */
  const onlyCompletionSelected = () => {
    const element = input.current;
    const typedText = typedNow.current;
    return (
      !!element &&
      element.value !== typedText &&
      element.value.startsWith(typedText) &&
      element.selectionStart === typedText.length &&
      element.selectionEnd === element.value.length
    );
  };

  const typesThroughCompletion = (event: KeyboardEvent<HTMLInputElement>) =>
    event.key.length === 1 &&
    event.key === event.currentTarget.value[typedNow.current.length] &&
    !event.ctrlKey &&
    !event.altKey &&
    !event.metaKey &&
    !event.nativeEvent.isComposing &&
    onlyCompletionSelected();

  const go = (text: string) => {
    const url = addressFor(text, engine);
    if (!url) return;
    edit(false);
    onOpen(url);
  };

  return (
    <div className="address-box">
      <input
        ref={input}
        className="address-bar"
        aria-label="地址栏"
        placeholder="搜索或输入网址"
        spellCheck={false}
        autoComplete="off"
        onFocus={() => setFocused(true)}
        onChange={(event) => {
          const next = event.target.value;
          if (!editingNow.current) {
            edit(true);
            setTyped(next);
          }
          // Deleting letters asks for no completion: it would put back what was just removed.
          const grew = next.length > typedNow.current.length && next.startsWith(typedNow.current);
          typedNow.current = next;
          ask(next, grew);
        }}
        onBlur={() => {
          edit(false);
          setFocused(false);
        }}
        onKeyDown={(event) => {
          const element = event.currentTarget;
          if (event.key === 'Enter') {
            if (!event.nativeEvent.isComposing) go(lines[chosen]?.url ?? element.value);
          } else if (event.key === 'Escape') {
            edit(false);
            typedNow.current = address;
            element.value = address;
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
            const next = typedNow.current + event.key;
            typedNow.current = next;
            element.setSelectionRange(next.length, element.value.length);
            ask(next, true);
          } else if ((event.key === 'Backspace' || event.key === 'Delete') && onlyCompletionSelected()) {
            // The first key takes the completion away, and leaves what was typed; a wider selection (all of it,
            // after Ctrl+A) goes as in any field.
            event.preventDefault();
            element.value = typedNow.current;
            ++asked.current;
            clearTimeout(waiting.current);
          }
        }}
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
                  <PageWords className="suggestion-title" text={line.title} />
                </>
              ) : (
                <>
                  <ClockCircleOutlined /> <PageWords className="suggestion-title" text={line.title || line.url} />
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
function useBarChars(input: RefObject<HTMLInputElement | null>) {
  const [chars, setChars] = useState(80);
  useLayoutEffect(() => {
    const element = input.current;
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
