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
 * Ant Design declares its theme's some 380 variables on every element of its own: each has the theme's class, which the
 * rule of the variables selects. Whenever a stretch of text in a field is selected, as an input method's words are at
 * each update of a composition, the engine writes the selection out with its styles for the desktop's primary
 * selection, and goes over the declarations of every such element after the field, about 2 ms each: a dialog's first
 * field fell a second behind pinyin typed at 20 ms a key. Each of those elements inherits the same variables from the
 * outermost element of its theme; declared there alone, they hold everywhere as before.
 */
export function declareThemeVariablesOnce(head: HTMLElement) {
  const sweep = () => head.querySelectorAll<HTMLStyleElement>(`style[${THEME_ATTRIBUTE}]`).forEach(declareOnOutermost);
  // A style element's text, written anew when the theme changes, brings back the rule as the toolkit wrote it.
  new MutationObserver(sweep).observe(head, { subtree: true, childList: true, characterData: true });
  sweep();
}
