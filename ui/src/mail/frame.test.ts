import { describe, expect, it } from 'vitest';
import { hasRemotePictures, readerDocument } from './frame';

describe('the reader frame', () => {
  it('forbids every load but embedded pictures, whatever the mail says', () => {
    const page = readerDocument('<img src="https://tracker.test/p.gif"><script>alert(1)</script>');
    const policy = page.match(/content="([^"]+)"/)?.[1];
    expect(policy).toContain("default-src 'none'");
    expect(policy).toContain('img-src data:');
    expect(page.indexOf('Content-Security-Policy')).toBeLessThan(page.indexOf('tracker.test'));
  });

  it('tells remote pictures from embedded ones', () => {
    expect(hasRemotePictures('<p><IMG alt=x SRC=http://a.test/x.png></p>')).toBe(true);
    expect(hasRemotePictures('<img src="data:image/png;base64,AA==">')).toBe(false);
  });
});
