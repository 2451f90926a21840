import { describe, expect, it } from 'vitest';
import { generatorRules } from './fillMenu';

describe('generatorRules', () => {
  it('keeps within the length range and the classes a page demands', () => {
    expect(generatorRules(null)).toEqual({ length: 20 });
    const rules = generatorRules({
      min_length: 6,
      max_length: 16,
      digits: 'require',
      upper: 'unknown',
      lower: 'unknown',
      symbols: 'forbid',
    });
    expect(rules).toMatchObject({ length: 16, digits: true, symbols: false, min_digits: 1, min_symbols: 0 });
    expect(
      generatorRules({
        min_length: 32,
        max_length: null,
        digits: 'forbid',
        upper: 'unknown',
        lower: 'unknown',
        symbols: 'require',
      }),
    ).toMatchObject({ length: 32, digits: false, symbols: true, min_symbols: 1 });
  });
});
