import { describe, expect, it } from 'vitest';
import { isolatedText } from './titles';

describe('isolatedText', () => {
  it('sets a title apart without the marks that could end the run early or turn what follows', () => {
    expect(isolatedText('\u202e 行银上网')).toBe('\u2068行银上网\u2069');
    // An end of isolate of its own would close ours, and its override would then reach the address.
    expect(isolatedText('a\u2069\u202eb')).toBe('\u2068ab\u2069');
    expect(isolatedText('شبكة')).toBe('\u2068شبكة\u2069');
  });
});
