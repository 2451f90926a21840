import { invoke } from './bridge';

export interface Folder {
  id: string;
  name: string;
  /** Null at the top level. */
  parent_id: string | null;
  sort_order: number;
}

export type FolderPlace = Pick<Folder, 'name' | 'parent_id'>;

export const folders = {
  list: () => invoke<Folder[]>('vault_list_folders'),
  create: (input: FolderPlace) => invoke<Folder>('vault_create_folder', { input }),
  update: (id: string, input: FolderPlace) => invoke<Folder>('vault_update_folder', { id, input }),
  /** Takes every folder of that level. */
  reorder: (parentId: string | null, orderedIds: string[]) =>
    invoke<number>('vault_reorder_folders', { parentId, orderedIds }),
  remove: (id: string) => invoke<[folders: number, unfiled: number]>('vault_delete_folder', { id }),
  moveCredential: (credId: string, folderId: string | null) =>
    invoke<boolean>('vault_move_credential', { credId, folderId }),
};

/** Both give the number of credentials changed. */
export const tags = {
  merge: (froms: string[], to: string) => invoke<number>('vault_tag_merge', { froms, to }),
  remove: (tag: string) => invoke<number>('vault_tag_delete', { tag }),
};
