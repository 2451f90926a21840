import { expect, test } from 'vitest';
import { copyKey, crumbs, folderKey, formatModified, nameIn, parentOf } from './keys';

test('the way to a folder keeps empty and odd names exactly', () => {
  expect(crumbs('')).toEqual([]);
  expect(crumbs('a/b c/')).toEqual([
    { name: 'a', prefix: 'a/' },
    { name: 'b c', prefix: 'a/b c/' },
  ]);
  expect(crumbs('a//').map(({ prefix }) => prefix)).toEqual(['a/', 'a//']);
  expect(parentOf('a/b/')).toBe('a/');
  expect(parentOf('a/')).toBe('');
});

test('a name is what follows the folder, without a folder slash', () => {
  expect(nameIn('docs/', 'docs/report.pdf')).toBe('report.pdf');
  expect(nameIn('docs/', 'docs/old/')).toBe('old');
  expect(nameIn('', 'top ')).toBe('top ');
});

test('a copy keeps the extension of its file, not of its folder', () => {
  expect(copyKey('docs/report.pdf')).toBe('docs/report 副本.pdf');
  expect(copyKey('v1.2/notes')).toBe('v1.2/notes 副本');
  expect(copyKey('.env')).toBe('.env 副本');
});

test('a typed folder name becomes one marker key under the folder', () => {
  expect(folderKey('docs/', ' 2026/ ')).toBe('docs/2026/');
  expect(folderKey('', 'a/b')).toBe('a/b/');
  expect(folderKey('docs/', ' / ')).toBeUndefined();
});

test('a time the server wrote oddly is shown as it came', () => {
  expect(formatModified('not a time')).toBe('not a time');
  expect(formatModified('2026-01-02T03:04:05.000Z')).toMatch(/^2026-01-0[23] \d\d:04$/);
});
