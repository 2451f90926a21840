import type { TabInfo } from '../api';

/** The actions that this window performs, whether the key was pressed in a page or in our own bars. */
export type ShortcutAction =
  | `tab${1 | 2 | 3 | 4 | 5 | 6 | 7 | 8}`
  | 'tabLast'
  | 'nextTab'
  | 'prevTab'
  | 'newTab'
  | 'reopen'
  | 'close'
  | 'focusAddress'
  | 'tempEnv'
  | 'immersive'
  | 'downloads';

interface Keys {
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** A page's keys are mapped by the program; these are the same keys pressed while our bars have the focus. */
export function shortcutOf({ code, ctrlKey, shiftKey, altKey }: Keys): ShortcutAction | null {
  if (code === 'F11' && !ctrlKey && !shiftKey && !altKey) return 'immersive';
  if (!ctrlKey || altKey) return null;
  const digit = /^Digit([1-9])$/.exec(code)?.[1];
  if (digit && !shiftKey) return digit === '9' ? 'tabLast' : (`tab${digit}` as ShortcutAction);
  if (code === 'Tab') return shiftKey ? 'prevTab' : 'nextTab';
  if (shiftKey) return ({ KeyT: 'reopen', KeyN: 'tempEnv' } as const)[code as 'KeyT'] ?? null;
  const plain = {
    PageDown: 'nextTab',
    PageUp: 'prevTab',
    KeyT: 'newTab',
    KeyW: 'close',
    KeyL: 'focusAddress',
    KeyJ: 'downloads',
  } as const;
  return plain[code as keyof typeof plain] ?? null;
}

export const isShortcutAction = (action: string): action is ShortcutAction =>
  /^tab[1-8]$/.test(action) ||
  [
    'tabLast',
    'nextTab',
    'prevTab',
    'newTab',
    'reopen',
    'close',
    'focusAddress',
    'tempEnv',
    'immersive',
    'downloads',
  ].includes(action);

/** The tab that a switching action goes to, in the strip's order; the next and previous wrap around. */
export function switchTarget(action: ShortcutAction, tabs: TabInfo[], active: number | null): number | null {
  const at = tabs.findIndex((tab) => tab.id === active);
  const index =
    action === 'tabLast'
      ? tabs.length - 1
      : action === 'nextTab'
        ? (at + 1) % tabs.length
        : action === 'prevTab'
          ? (at - 1 + tabs.length) % tabs.length
          : /^tab[1-8]$/.test(action)
            ? Number(action.slice(3)) - 1
            : -1;
  return tabs[index]?.id ?? null;
}
