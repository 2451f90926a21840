import { describe, expect, it } from 'vitest';
import { completedText, hostsOf, suggestionsOf } from './suggestions';

describe('address bar completion', () => {
  it('continues what was typed, keeping its scheme and letter case', () => {
    expect(completedText('Git', 'github.test')).toBe('Github.test');
    expect(completedText('https://www.git', 'github.test')).toBe('https://www.github.test');
    expect(completedText('github.test/t', 'github.test/tavik/issues')).toBe('github.test/tavik/issues');
  });

  it('shows nothing when the completion does not continue the text', () => {
    expect(completedText('gix', 'github.test')).toBeNull();
    expect(completedText('github.test', 'github.test')).toBeNull();
    expect(completedText('', 'github.test')).toBeNull();
    expect(completedText('git', null)).toBeNull();
  });

  it('puts a correction above the visits', () => {
    const entry = { id: 1, env_id: 'default', url: 'https://a.test/', title: 'A', visit_count: 1, last_visit: 0 };
    expect(suggestionsOf({ inline: null, did_you_mean: 'news.test/x' }, [entry])).toEqual([
      { kind: 'correction', url: 'news.test/x', title: '' },
      { kind: 'history', url: 'https://a.test/', title: 'A' },
    ]);
    expect(suggestionsOf(undefined, [])).toEqual([]);
  });

  it('takes the hosts of web addresses only', () => {
    expect(hostsOf(['https://a.test/x', 'https://a.test/y', 'file:///etc', 'not a url', 'http://b.test'])).toEqual([
      'a.test',
      'b.test',
    ]);
  });
});
