/**
 * An input method selects its composition at each update, and the engine writes each selection out with its styles for
 * the desktop's primary selection. From a plain text field that write-out ran on past the field to the end of the
 * document: every form item, the dialog's footer and the page behind it, at each update (80 KB of markup and 7 ms from
 * a new credential's 名称), which kept the composed word far behind the keys. It ends at the first of the field's own
 * parts after its text, and a field has one only when it has a decoration, or, for a text area, a placeholder.
 *
 * A `list` attribute naming no element gives a text field such a part, hidden, and nothing else: no suggestions, no
 * button, no other role. The engine makes it only for a field whose parts exist when the attribute is set, so each
 * field gets the attribute once it has them. A text area with no placeholder is given a blank one.
 */
const NO_SUGGESTIONS = 'no-suggestions';

/**
 * The fields that can hold a composition and have no decoration of their own. A password field's write-out already ends
 * at its text, and holds only its dots.
 */
const TEXT_TYPES = new Set(['text', 'email', 'url', 'tel']);

type Field = HTMLInputElement | HTMLTextAreaElement;

function isPlainField(node: Element): node is Field {
  return (node instanceof HTMLInputElement && TEXT_TYPES.has(node.type)) || node instanceof HTMLTextAreaElement;
}

export function endSelectionsAtTheirFields(root: HTMLElement) {
  const give = (fields: Field[]) => {
    if (fields.length === 0) return;
    // A style read brings the engine's parts of fields just added, which it otherwise makes at the next frame.
    void getComputedStyle(fields[0]!).display;
    for (const field of fields) {
      if (field instanceof HTMLTextAreaElement) {
        if (!field.hasAttribute('placeholder')) field.setAttribute('placeholder', ' ');
        continue;
      }
      // Set anew when the type changes, as a password's reveal does: the engine then makes the field's parts again.
      field.removeAttribute('list');
      field.setAttribute('list', NO_SUGGESTIONS);
    }
  };
  const fieldsIn = (node: Node): Field[] => {
    if (!(node instanceof Element)) return [];
    const found = [...node.querySelectorAll('input, textarea')].filter(isPlainField);
    return isPlainField(node) ? [node, ...found] : found;
  };
  new MutationObserver((changes) => {
    const fields = new Set<Field>();
    for (const change of changes) {
      const target = change.target as Element;
      if (change.type === 'childList')
        change.addedNodes.forEach((node) => fieldsIn(node).forEach((it) => fields.add(it)));
      // A text area's placeholder taken away, or a field's type changed. A controlled field's type is written again,
      // unchanged, each time its component draws (a form does at a click, and as it judges its fields): giving it the
      // attribute anew then made the engine build the field's parts again and read the document's styles each time.
      else if (
        isPlainField(target) &&
        (change.attributeName === 'type' || target instanceof HTMLTextAreaElement) &&
        change.oldValue !== target.getAttribute(change.attributeName!)
      )
        fields.add(target);
    }
    give([...fields].filter((field) => field.isConnected));
  }).observe(root, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeOldValue: true,
    attributeFilter: ['type', 'placeholder'],
  });
  give(fieldsIn(root));
}
