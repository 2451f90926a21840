export type LineKind = 'added' | 'removed' | 'hunk' | 'meta' | 'context';

/**
 * How each line of a unified diff is shown. A file's header runs from "diff --git" to its first hunk; only there
 * are "--- " and "+++ " names, since a removed "-- x" is written "--- x" too.
 */
export function classify(diff: string): { text: string; kind: LineKind }[] {
  let inHeader = false;
  return diff.split('\n').map((text) => {
    if (text.startsWith('diff --git ')) inHeader = true;
    if (text.startsWith('@@')) {
      inHeader = false;
      return { text, kind: 'hunk' };
    }
    if (inHeader || text.startsWith('\\')) return { text, kind: 'meta' };
    if (text.startsWith('+')) return { text, kind: 'added' };
    if (text.startsWith('-')) return { text, kind: 'removed' };
    return { text, kind: 'context' };
  });
}

/** A file that git doesn't know yet, written as a diff that adds every line. */
export function wholeFileAdded(text: string) {
  if (text === '') return '';
  const lines = text.replace(/\n$/, '').split('\n');
  return [`@@ -0,0 +1,${lines.length} @@`, ...lines.map((line) => `+${line}`)].join('\n');
}
