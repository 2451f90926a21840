import { describe, expect, it } from 'vitest';
import { addressFor, searchEngine, searchUrl } from './address';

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
