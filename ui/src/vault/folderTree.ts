import type { Folder } from '../api';

export interface FolderNode extends Folder {
  children: FolderNode[];
}

/** The folders below `parent`, in the list's order, leaving out the branch `without`. */
export function toTree(folders: Folder[], without?: string, parent: string | null = null): FolderNode[] {
  return folders
    .filter(({ id, parent_id }) => parent_id === parent && id !== without)
    .map((folder) => ({ ...folder, children: toTree(folders, without, folder.id) }));
}

/** A folder's id and those of all below it. */
export function branchIds(folders: Folder[], id: string): string[] {
  return [id, ...folders.filter(({ parent_id }) => parent_id === id).flatMap((child) => branchIds(folders, child.id))];
}

/** The ids of a folder's level after it has moved by one place; nothing if it is at that end already. */
export function orderAfterStep(folders: Folder[], folder: Folder, step: -1 | 1) {
  const ids = folders.filter(({ parent_id }) => parent_id === folder.parent_id).map(({ id }) => id);
  const neighbour = ids[ids.indexOf(folder.id) + step];
  return neighbour === undefined
    ? undefined
    : ids.map((id) => (id === folder.id ? neighbour : id === neighbour ? folder.id : id));
}
