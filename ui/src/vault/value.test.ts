import { describe, expect, test } from 'vitest';
import { secretAt, toDraft, toNewValue, toValueChange } from './value';

describe('a new value', () => {
  test.each([
    ['custom', { '*': ' two\nlines ' }, ' two\nlines '],
    ['gitlab_token', { token: 't', base_url: '' }, 't'],
    ['gitlab_token', { token: 't', base_url: 'https://git.example' }, '{"token":"t","base_url":"https://git.example"}'],
    ['mqtt_broker', { host: 'h', port: null, tls: false, username: '' }, '{"host":"h","tls":false}'],
    ['code_signing', { profile: 'p', 'windows.provider': 'unused' }, '{"profile":"p"}'],
  ] as const)('of %s is stored in its own format', (kind, members, stored) => {
    expect(toNewValue(kind, { members })).toBe(stored);
  });
});

describe('an edit', () => {
  const view = {
    value: '{"profile":"p","later":1,"windows":{"provider":"w"},"macos":{"provider":"m","team_id":"T","later":2}}',
    secrets_set: ['windows.sign_password', 'macos.p12_password'],
  };

  test('that changes nothing keeps unknown members and sends no secret', () => {
    const change = toValueChange('code_signing', toDraft('code_signing', view), view);
    expect(change).toEqual({ value: view.value, keep_blank_secrets: true, clear_secrets: [] });
  });

  test('can drop a field, a secret and a whole part', () => {
    const draft = toDraft('code_signing', view);
    draft.members['macos.team_id'] = '';
    const change = toValueChange(
      'code_signing',
      { ...draft, parts: { macos: true }, cleared: { 'macos.p12_password': true } },
      view,
    );
    expect(change.value).toBe('{"profile":"p","later":1,"windows":null,"macos":{"provider":"m","later":2}}');
    expect(change.clear_secrets).toEqual(['macos.p12_password']);
  });
});

test.each([
  ['{"a":1}', '*', '{"a":1}'],
  ['bare', 'password', 'bare'],
  ['{"macos":{"p12_password":"x"}}', 'macos.p12_password', 'x'],
  ['{"fields":[{"name":"k","value":"v"}]}', 'field:k', 'v'],
])('the secret of %s at %s', (value, path, secret) => expect(secretAt(value, path)).toBe(secret));
