import { describe, expect, it } from 'vitest';
import type { BrowserEnv } from '../api';
import { formOf, inputOf } from './envForm';

const stored: BrowserEnv = {
  id: 'e1',
  name: '工作',
  color: '#52c41a',
  group_name: '',
  net_mode: 'custom',
  proxy_kind: 'http',
  proxy_host: 'proxy.example',
  proxy_port: 8080,
  proxy_user: 'me',
  has_proxy_pass: true,
  on_fail: 'block',
  fingerprint: {
    preset: 'mac',
    lang: 'en-US',
    webrtc: 'allow',
    noise: 'off',
    later: 'kept',
  } as BrowserEnv['fingerprint'],
  start_url: 'https://example.com',
  note: '',
  sort_order: 1,
  created_at: 1,
  updated_at: 1,
  last_used_at: null,
};

describe('the environment form', () => {
  it('saves an unchanged environment as it was stored, keeping fingerprint keys it does not show', () => {
    const { id, has_proxy_pass, sort_order, created_at, updated_at, last_used_at, ...settings } = stored;
    const input = inputOf(formOf(stored), stored);
    expect(input).toEqual(settings);
    expect('proxy_pass' in input).toBe(false);
  });

  it.each([
    ['nothing typed keeps the stored password', {}, undefined],
    ['a typed password replaces it', { proxy_pass: 's3cret' }, 's3cret'],
    ['forgetting it sends the empty text', { proxy_pass: 'ignored', forget_pass: true }, ''],
  ])('%s', (_, change, expected) => {
    expect(inputOf({ ...formOf(stored), ...change }, stored).proxy_pass).toBe(expected);
  });

  it('leaves automatic values out of the fingerprint rather than writing them empty', () => {
    const values = { ...formOf(stored), lang: '  ', tz: 'Asia/Tokyo', hw: 8 };
    expect(inputOf(values, stored).fingerprint).toEqual({
      preset: 'mac',
      tz: 'Asia/Tokyo',
      hw: 8,
      webrtc: 'allow',
      noise: 'off',
      later: 'kept',
    });
  });

  it('starts a new environment on the program-wide rules with every protection on', () => {
    const input = inputOf({ ...formOf(undefined), name: '新的' }, undefined);
    expect(input).toMatchObject({ net_mode: 'rules', on_fail: 'block', proxy_port: 0 });
    expect(input.fingerprint).toEqual({ preset: 'win', webrtc: 'block', noise: 'noise' });
  });
});
