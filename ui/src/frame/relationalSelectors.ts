import type { Transformer } from '@ant-design/cssinjs';

/** The selectors of a rule's key, at the commas outside any parentheses. */
function selectorsOf(key: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < key.length; ++i) {
    if (key[i] === '(') ++depth;
    else if (key[i] === ')') --depth;
    else if (key[i] === ',' && depth === 0) {
      parts.push(key.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(key.slice(start));
  return parts;
}

/** The key without its selectors that look at what an element holds or what follows it; null when none is left. */
export function withoutHas(key: string): string | null {
  if (!key.includes(':has(')) return key;
  const kept = selectorsOf(key).filter((selector) => !selector.includes(':has('));
  return kept.length ? kept.join(',') : null;
}

/**
 * Leaves out the toolkit's rules that look at what an element holds or what follows it. With any such rule in the
 * page, the engine judged them again at each key typed into any field, and a field of a busy page fell behind fast
 * keys; what they drew (a few focus rings among them) the page's own style sheet draws otherwise.
 */
export const leaveOutHas: Transformer = {
  visit: (style) => {
    if (!Object.keys(style).some((key) => key.includes(':has('))) return style;
    const kept: typeof style = {};
    for (const [key, value] of Object.entries(style)) {
      const selector = withoutHas(key);
      if (selector !== null) kept[selector] = value;
    }
    return kept;
  },
};
