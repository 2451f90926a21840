import { describe, expect, it } from 'vitest';
import type { Favorite } from '../api';
import { childrenOf, favoriteOf, folderChoices, importSummary } from './favorites';

const favorite = (id: string, parent: string, kind: 'url' | 'folder', position: number, url = ''): Favorite => ({
  id,
  parent_id: parent,
  kind,
  title: id,
  url,
  position,
  created_at: 0,
  updated_at: 0,
});

const all = [
  favorite('b', 'root:bar', 'url', 1, 'https://b.test/'),
  favorite('work', 'root:bar', 'folder', 0),
  favorite('inner', 'work', 'folder', 0),
  favorite('late', 'root:other', 'folder', 0),
  // A stored loop doesn't hold the walk.
  favorite('loop', 'loop', 'folder', 0),
];

describe('favorites tree', () => {
  it('orders children by position', () => {
    expect(childrenOf(all, 'root:bar').map((f) => f.id)).toEqual(['work', 'b']);
    expect(favoriteOf(all, 'https://b.test/')?.id).toBe('b');
  });

  it('offers every folder but the moved one and what lies below it', () => {
    expect(folderChoices(all).map((choice) => choice.label)).toEqual([
      '收藏夹栏',
      '收藏夹栏 / work',
      '收藏夹栏 / work / inner',
      '其他收藏',
      '其他收藏 / late',
    ]);
    expect(folderChoices(all, 'work').map((choice) => choice.id)).toEqual(['root:bar', 'root:other', 'late']);
  });

  it('sums an import up', () => {
    expect(importSummary({ added_urls: 3, added_folders: 1, skipped: 2, unsupported: 0, icons: 4 })).toBe(
      '导入 3 个网址，1 个文件夹，2 个已存在，跳过，4 个网站图标',
    );
  });
});
