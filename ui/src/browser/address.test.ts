import { describe, expect, it } from 'vitest';
import { addressFor, barAddress, searchEngine, searchUrl } from './address';

describe('the address bar', () => {
  it.each([
    ['https://example.com/a?b=1', 'https://example.com/a?b=1'],
    ['  HTTP://Example.com  ', 'HTTP://Example.com'],
    ['example.com', 'https://example.com'],
    ['docs.example.co.uk/path?q=1#top', 'https://docs.example.co.uk/path?q=1#top'],
    ['例子.中国', 'https://例子.中国'],
    ['localhost:3000', 'http://localhost:3000'],
    ['127.0.0.1:8080/x', 'http://127.0.0.1:8080/x'],
    ['[::1]:8080', 'http://[::1]:8080'],
    ['about:blank', 'about:blank'],
  ])('opens %j as %j', (typed, expected) => {
    expect(addressFor(typed, 'bing')).toBe(expected);
  });

  it.each([
    ['how to bake bread', 'https://www.bing.com/search?q=how%20to%20bake%20bread'],
    ['天气', 'https://www.bing.com/search?q=%E5%A4%A9%E6%B0%94'],
    ['word', 'https://www.bing.com/search?q=word'],
    ['example.com is down', 'https://www.bing.com/search?q=example.com%20is%20down'],
    ['file:///etc/passwd', 'https://www.bing.com/search?q=file%3A%2F%2F%2Fetc%2Fpasswd'],
    ['javascript:alert(1)', 'https://www.bing.com/search?q=javascript%3Aalert(1)'],
    ['data:text/html,<b>x</b>', 'https://www.bing.com/search?q=data%3Atext%2Fhtml%2C%3Cb%3Ex%3C%2Fb%3E'],
    ['a&b=c', 'https://www.bing.com/search?q=a%26b%3Dc'],
  ])('searches for %j rather than opening it', (typed, expected) => {
    expect(addressFor(typed, 'bing')).toBe(expected);
  });

  it('opens nothing for blank input', () => {
    expect(addressFor('   ', 'bing')).toBeNull();
  });

  it.each([
    [null, 'bing'],
    ['', 'bing'],
    [' google ', 'google'],
    ['Google', 'bing'],
    ['baidu', 'baidu'],
  ])('reads the stored engine %j as %s', (stored, engine) => {
    expect(searchEngine(stored)).toBe(engine);
  });

  it('asks each engine with its own query key', () => {
    expect(searchUrl('baidu', 'a b')).toBe('https://www.baidu.com/s?wd=a%20b');
    expect(searchUrl('duckduckgo', 'a b')).toBe('https://duckduckgo.com/?q=a%20b');
  });
});

describe('the bar while the person is not in it', () => {
  const longHost = `shop-a.co.uk.secure-login.${'account-verify.'.repeat(12)}example.evil.test`;
  it.each([
    ['a short host as it is', 'https://shop.evil.test/a', 'evil.test', 60, 'https://shop.evil.test/a'],
    [
      'a long host without its left part',
      `https://${longHost}/login?x=1`,
      'evil.test',
      40,
      'https://….example.evil.test/login?x=1',
    ],
    ['the site alone when nothing more fits', `https://${longHost}/`, 'evil.test', 10, 'https://….evil.test/'],
    ['the port after the host', `http://${longHost}:8080/`, 'evil.test', 30, 'http://….example.evil.test:8080/'],
    ['an address without a site', 'http://127.0.0.1:8809/', '', 5, 'http://127.0.0.1:8809/'],
    ['a site that is not the host’s as it is', `https://${longHost}/`, 'other.test', 20, `https://${longHost}/`],
  ])('shows %s', (_, url, site, chars, shown) => {
    expect(barAddress(url, site, chars)).toBe(shown);
  });

  it('keeps the registrable site of a 218-character host in sight', () => {
    const host = `shop-a.co.uk.secure-login.${'x'.repeat(180)}.evil.test`.slice(0, 218 - 10) + '.evil.test';
    const shown = barAddress(`https://${host}/`, 'evil.test', 60);
    expect(shown.length).toBeLessThanOrEqual(62);
    expect(shown).toContain('evil.test/');
  });
});
