import { describe, expect, it } from 'vitest';
import { findingText } from './extensionReport';

describe('findingText', () => {
  it('puts the detail where the text has a place for it, and falls back on the code', () => {
    expect(findingText({ code: 'perm.medium', severity: 'medium', detail: 'tabs', files: [] })).toBe('敏感权限：tabs');
    expect(findingText({ code: 'host.all', severity: 'high', detail: null, files: [] })).toBe('能读取和修改所有网站');
    expect(findingText({ code: 'future.code', severity: 'low', detail: null, files: [] })).toBe('future.code');
  });
});
