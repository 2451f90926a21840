import dayjs from 'dayjs';

// Keys are taken exactly as listed: "a//b" and "a/b" are different objects, and so are "a " and "a".

/** The folders on the way to a prefix, outermost first; each ends with "/". */
export function crumbs(prefix: string) {
  if (prefix === '') return [];
  const names = prefix.replace(/\/$/, '').split('/');
  return names.map((name, index) => ({ name, prefix: `${names.slice(0, index + 1).join('/')}/` }));
}

export const parentOf = (prefix: string) => crumbs(prefix).at(-2)?.prefix ?? '';

/** What a key is called inside the folder `prefix`; a folder's own slash is dropped. */
export function nameIn(prefix: string, key: string) {
  const name = key.startsWith(prefix) ? key.slice(prefix.length) : key;
  return name.endsWith('/') ? name.slice(0, -1) : name;
}

/** The last part of a local path. */
export const fileName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

/** A name for a copy beside the original, keeping its extension. */
export function copyKey(key: string) {
  const name = fileName(key);
  const dot = name.lastIndexOf('.');
  const cut = dot > 0 ? key.length - name.length + dot : key.length;
  return `${key.slice(0, cut)} 副本${key.slice(cut)}`;
}

/** A folder name as typed: blanks around it and slashes at its ends don't belong to it. */
export function folderKey(prefix: string, typed: string) {
  const name = typed.trim().replace(/^\/+|\/+$/g, '');
  return name === '' ? undefined : `${prefix}${name}/`;
}

/** Servers write ISO times; an odd one is shown as it came. */
export function formatModified(text: string) {
  const time = dayjs(text);
  return time.isValid() ? time.format('YYYY-MM-DD HH:mm') : text;
}

/** Which of the chosen files would replace an object that is already listed. */
export function replacedBy(uploads: { key: string }[], listed: { key: string }[]) {
  const existing = new Set(listed.map(({ key }) => key));
  return uploads.filter(({ key }) => existing.has(key));
}
