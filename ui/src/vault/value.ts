import type { CredentialChange, CredentialKind, EditView } from '../api';
import { KINDS, WHOLE_VALUE, partOf } from './kinds';

type Members = Record<string, unknown>;

/** A credential's value as the form holds it. */
export interface ValueDraft {
  /** By field path; for `http_auth`, its `fields` and `inject`. */
  members: Members;
  /** Which of the kind's parts are in use. */
  parts?: Record<string, boolean>;
  /** Which stored secrets are to be removed, by field path. */
  cleared?: Record<string, boolean>;
}

const isObject = (value: unknown): value is Members =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function parseObject(text: string | null | undefined): Members | undefined {
  try {
    const value: unknown = JSON.parse(text ?? '');
    return isObject(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

function memberAt(object: Members, path: string) {
  return path.split('.').reduce<unknown>((value, key) => (isObject(value) ? value[key] : undefined), object);
}

/** The form's starting point: the kind's defaults, under whatever the program shows of a stored value. */
export function toDraft(kind: CredentialKind, view?: EditView): ValueDraft {
  const stored = parseObject(view?.value) ?? {};
  if (kind === 'http_auth') {
    return {
      members: {
        fields: stored.fields ?? [{ name: 'token' }],
        inject: stored.inject ?? [{ in: 'bearer', value: '{{token}}' }],
      },
    };
  }
  const { fields, parts = {} } = KINDS[kind];
  return {
    members: Object.fromEntries(fields.map(({ path, initial }) => [path, memberAt(stored, path) ?? initial])),
    parts: Object.fromEntries(Object.keys(parts).map((part) => [part, isObject(stored[part])])),
  };
}

const isEmpty = (value: unknown) => value === undefined || value === null || value === '';

/** Writes the fields over the stored value, so that members this form doesn't know survive an edit. */
function toMembers(kind: CredentialKind, draft: ValueDraft, view?: EditView): Members {
  const value = parseObject(view?.value) ?? {};
  if (kind === 'http_auth') return { ...value, ...draft.members };

  const { fields, parts = {} } = KINDS[kind];
  for (const part of Object.keys(parts)) {
    // Null rather than absent: the program would bring an absent part back from the stored value.
    value[part] = draft.parts?.[part] ? (value[part] ?? {}) : view && null;
  }
  for (const field of fields) {
    const part = partOf(field);
    const owner = part ? value[part] : value;
    const key = part ? field.path.slice(part.length + 1) : field.path;
    const entered = draft.members[field.path];
    if (isObject(owner)) owner[key] = isEmpty(entered) ? undefined : entered;
  }
  return value;
}

export function toNewValue(kind: CredentialKind, draft: ValueDraft): string {
  if (KINDS[kind].storage === 'plain') return String(draft.members[WHOLE_VALUE] ?? '');
  if (kind === 'gitlab_token' && isEmpty(draft.members.base_url)) return String(draft.members.token ?? '');
  return JSON.stringify(toMembers(kind, draft));
}

export function toValueChange(kind: CredentialKind, draft: ValueDraft, view: EditView): CredentialChange {
  if (KINDS[kind].storage !== 'merged') return { value: toNewValue(kind, draft) };
  return {
    value: JSON.stringify(toMembers(kind, draft, view)),
    keep_blank_secrets: true,
    clear_secrets: Object.keys(draft.cleared ?? {}).filter((path) => draft.cleared?.[path]),
  };
}

/** One secret of a revealed value, addressed as the program's copy command addresses it. */
export function secretAt(value: string, path: string): string {
  const object = path === WHOLE_VALUE ? undefined : parseObject(value);
  if (!object) return value;
  if (!path.startsWith('field:')) return String(memberAt(object, path) ?? '');
  const fields = object.fields as { name: string; value: string }[];
  return fields.find(({ name }) => `field:${name}` === path)?.value ?? '';
}

/** The secrets that a stored credential holds. */
export function secretsOf(kind: CredentialKind, view: EditView): { path: string; label: string }[] {
  if (kind === 'http_auth') return view.secrets_set.map((name) => ({ path: `field:${name}`, label: name }));
  const { storage, fields } = KINDS[kind];
  if (storage === 'merged') return fields.filter(({ path }) => view.secrets_set.includes(path));
  return fields.filter(({ input }) => storage === 'plain' || input === 'secret');
}
