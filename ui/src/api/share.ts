/** Share packs, this machine's recipient identity and the address book. Passphrases pass through, never stay. */
import { invoke } from './bridge';

export interface SharePack {
  id: string;
  packPath: string;
  displayName: string;
  itemCount: number;
  sizeBytes: number;
  recipientNote: string | null;
  recipientCount: number;
  passwordHint: string | null;
  expiresAt: string | null;
  createdAt: string;
  /** Nothing is at `packPath` any more. */
  packMissing: boolean;
}

export interface ShareContact {
  id: string;
  name: string;
  publicKey: string;
  code: string;
  note: string | null;
  createdAt: string;
}

export interface ShareIdentity {
  code: string;
  createdAt: string;
}

export type ShareItem = { kind: 'path'; value: string } | { kind: 'record'; value: string };

export interface SharePackInfo {
  version: number;
  hasPasswordSlot: boolean;
  fileSize: number;
  revealsNames: boolean;
}

export interface ShareExtractResult {
  paths: string[];
  note: string | null;
  expiresAt: string | null;
  createdAt: string | null;
  totalBytes: number;
}

export interface NewSharePack {
  items: ShareItem[];
  password: string;
  dest: string;
  recipientIds: string[];
  note: string | null;
  recipientNote: string | null;
  passwordHint: string | null;
  expiresAt: string | null;
}

export interface ShareProgress {
  phase: 'archive' | 'pack' | 'extract';
  done: number;
  total: number;
}

export const share = {
  generatePassword: () => invoke<string>('share_generate_password'),
  identity: () => invoke<ShareIdentity>('share_identity_get'),
  regenerateIdentity: () => invoke<ShareIdentity>('share_identity_regenerate'),
  contacts: () => invoke<ShareContact[]>('share_contact_list'),
  addContact: (name: string, code: string, note: string | null) =>
    invoke<ShareContact>('share_contact_add', { name, code, note }),
  renameContact: (id: string, name: string) => invoke('share_contact_rename', { id, name }),
  deleteContact: (id: string) => invoke('share_contact_delete', { id }),
  packs: () => invoke<SharePack[]>('share_pack_list'),
  forgetPack: (id: string) => invoke('share_pack_forget', { id }),
  create: (pack: NewSharePack) => invoke<SharePack>('share_pack_create', { ...pack }),
  inspect: (path: string) => invoke<SharePackInfo>('share_pack_inspect', { path }),
  /** Fails as `extract` would when the pack does not open; writes nothing. */
  check: (path: string, password: string) => invoke('share_pack_check', { path, password }),
  /** An empty password tries this machine's identity alone. */
  extract: (path: string, password: string, destDir: string) =>
    invoke<ShareExtractResult>('share_pack_extract', { path, password, destDir }),
};
