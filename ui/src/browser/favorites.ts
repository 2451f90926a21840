import { FAVORITES_BAR, OTHER_FAVORITES, type Favorite } from '../api';

/** The children of a parent, in their order. */
export function childrenOf(all: Favorite[], parent: string): Favorite[] {
  return all
    .filter((favorite) => favorite.parent_id === parent)
    .sort((a, b) => a.position - b.position || a.created_at - b.created_at);
}

/** The favorite of that address, wherever it is filed. */
export const favoriteOf = (all: Favorite[], url: string) =>
  all.find((favorite) => favorite.kind === 'url' && favorite.url === url);

export interface FolderChoice {
  id: string;
  /** The folder's path of titles, from its root. */
  label: string;
  depth: number;
}

const ROOT_NAMES: Record<string, string> = { [FAVORITES_BAR]: '收藏夹栏', [OTHER_FAVORITES]: '其他收藏' };
export const rootName = (id: string) => ROOT_NAMES[id] ?? id;

/**
 * Every place a favorite can go: the two roots and each folder below them, depth first, except `moving` and what
 * lies below it (a folder can't go into itself). Walked without recursion, and each folder once.
 */
export function folderChoices(all: Favorite[], moving?: string): FolderChoice[] {
  const choices: FolderChoice[] = [];
  const seen = new Set<string>();
  for (const root of [FAVORITES_BAR, OTHER_FAVORITES]) {
    const stack: FolderChoice[] = [{ id: root, label: rootName(root), depth: 0 }];
    while (stack.length) {
      const place = stack.pop()!;
      if (seen.has(place.id) || place.id === moving) continue;
      seen.add(place.id);
      choices.push(place);
      const folders = childrenOf(all, place.id).filter((favorite) => favorite.kind === 'folder');
      for (const folder of folders.reverse()) {
        stack.push({
          id: folder.id,
          label: `${place.label} / ${folder.title || '（未命名）'}`,
          depth: place.depth + 1,
        });
      }
    }
  }
  return choices;
}

/** What an import did, in a sentence. */
export function importSummary(report: {
  added_urls: number;
  added_folders: number;
  skipped: number;
  unsupported: number;
  icons: number;
}): string {
  const parts = [`导入 ${report.added_urls} 个网址`, `${report.added_folders} 个文件夹`];
  if (report.skipped) parts.push(`${report.skipped} 个已存在，跳过`);
  if (report.unsupported) parts.push(`${report.unsupported} 个不是网页地址`);
  if (report.icons) parts.push(`${report.icons} 个网站图标`);
  return parts.join('，');
}
