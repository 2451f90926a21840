import { expect, test } from 'vitest';
import { classify, wholeFileAdded } from './diffLines';

test('a file header is told from changed lines that look like it', () => {
  const diff = [
    'diff --git a/q.sql b/q.sql',
    'index 1111111..2222222 100644',
    '--- a/q.sql',
    '+++ b/q.sql',
    '@@ -1,3 +1,3 @@',
    ' select 1;',
    '--- an old comment',
    '+++ a new counter',
    '\\ No newline at end of file',
    'diff --git a/b b/b',
    '--- a/b',
  ].join('\n');
  expect(classify(diff).map(({ kind }) => kind)).toEqual([
    'meta',
    'meta',
    'meta',
    'meta',
    'hunk',
    'context',
    'removed',
    'added',
    'meta',
    'meta',
    'meta',
  ]);
});

test('a new file is shown as every line added', () => {
  expect(wholeFileAdded('one\ntwo\n')).toBe('@@ -0,0 +1,2 @@\n+one\n+two');
  expect(wholeFileAdded('')).toBe('');
});
