import { expect, test } from 'vitest';
import { branchIds, orderAfterStep, toTree } from './folderTree';

const folder = (id: string, parent_id: string | null = null) => ({ id, name: id, parent_id, sort_order: 0 });
const all = [folder('work'), folder('ci', 'work'), folder('keys', 'ci'), folder('home')];

test('a folder is not offered a place in its own branch', () => {
  expect(toTree(all, 'ci')).toMatchObject([
    { id: 'work', children: [] },
    { id: 'home', children: [] },
  ]);
});

test('a branch reaches every level below it', () => {
  expect(branchIds(all, 'work')).toEqual(['work', 'ci', 'keys']);
});

test('a folder moves among its siblings only, and not past the end', () => {
  expect(orderAfterStep(all, folder('home'), -1)).toEqual(['home', 'work']);
  expect(orderAfterStep(all, folder('home'), 1)).toBeUndefined();
  expect(orderAfterStep(all, folder('work'), -1)).toBeUndefined();
});
