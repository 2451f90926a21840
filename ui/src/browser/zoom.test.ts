import { describe, expect, it } from 'vitest';
import { zoomHost } from './zoom';

describe('zoomHost', () => {
  it.each([
    ['https://www.site.test/a?b', 'site.test'],
    ['http://127.0.0.1:8080/', '127.0.0.1'],
    ['https://wwwx.site.test/', 'wwwx.site.test'],
    ['about:blank', ''],
    ['file:///etc/passwd', ''],
    ['', ''],
  ])('keeps the zoom of %s under "%s", as the program does', (url, host) => {
    expect(zoomHost(url)).toBe(host);
  });
});
