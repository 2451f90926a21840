/** The attribute that names the theme on each style element of the theme's variables. */
const THEME_ATTRIBUTE = 'data-token-hash';

/** The rule that declares a theme's variables on each element of that theme, declared on the outermost ones only. */
function outermostOnly(selector: string, theme: string): string | null {
  const own = `.${theme}`;
  return selector === own ? `${own}:not(${own} *)` : null;
}

function declareOnOutermost(style: HTMLStyleElement) {
  const theme = style.getAttribute(THEME_ATTRIBUTE);
  if (!theme || !style.sheet) return;
  for (const rule of style.sheet.cssRules) {
    if (!(rule instanceof CSSStyleRule)) continue;
    const selector = outermostOnly(rule.selectorText, theme);
    if (selector) rule.selectorText = selector;
  }
}

/**
 * The style elements that the records added, or whose text or theme they changed. The toolkit adds a style element
 * as each component first draws, and writes one anew when its theme changes: only those can hold the rule as the
 * toolkit wrote it, and a page's start, which adds dozens, would otherwise go over every rule of every theme each time.
 */
function stylesIn(records: MutationRecord[]): Set<HTMLStyleElement> {
  const styles = new Set<HTMLStyleElement>();
  const take = (node: Node) => {
    if (node instanceof HTMLStyleElement) styles.add(node);
    else if (node instanceof Element) node.querySelectorAll('style').forEach((style) => styles.add(style));
  };
  for (const record of records) {
    // A text written anew, whole or in part, is the text of the style element around it.
    const changed = record.target instanceof CharacterData ? record.target.parentElement : record.target;
    if (changed instanceof HTMLStyleElement) styles.add(changed);
    record.addedNodes.forEach(take);
  }
  return styles;
}

/**
 * Ant Design declares its theme's some 380 variables on every element of its own: each has the theme's class, which the
 * rule of the variables selects. Whenever a stretch of text in a field is selected, as an input method's words are at
 * each update of a composition, the engine writes the selection out with its styles for the desktop's primary
 * selection, and goes over the declarations of every such element after the field, about 2 ms each: a dialog's first
 * field fell a second behind pinyin typed at 20 ms a key. Each of those elements inherits the same variables from the
 * outermost element of its theme; declared there alone, they hold everywhere as before.
 */
export function declareThemeVariablesOnce(head: HTMLElement) {
  new MutationObserver((records) => stylesIn(records).forEach(declareOnOutermost)).observe(head, {
    subtree: true,
    childList: true,
    characterData: true,
    // The toolkit names a style element's theme once the element is in the page.
    attributes: true,
    attributeFilter: [THEME_ATTRIBUTE],
  });
  head.querySelectorAll<HTMLStyleElement>(`style[${THEME_ATTRIBUTE}]`).forEach(declareOnOutermost);
}
