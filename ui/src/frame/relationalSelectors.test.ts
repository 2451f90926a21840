import { describe, expect, it } from 'vitest';
import { leaveOutHas, withoutHas } from './relationalSelectors';

describe('withoutHas', () => {
  it.each([
    ['&:hover', '&:hover'],
    ['&:has(> .a-switch:only-child, > .a-rate:only-child)', null],
    ['&:focus-visible, &:has(input:focus-visible), &:has(textarea:focus-visible)', '&:focus-visible'],
    ['.a, .b:not(:has(> .head)), .c', '.a, .c'],
    ['.tip:has(~ .unique)', null],
  ])('%s', (key, kept) => expect(withoutHas(key)).toBe(kept));
});

describe('leaveOutHas', () => {
  it('keeps the rest of a style, nested rules and all', () => {
    const style = { color: 'red', '&:has(+ .x)': { margin: 0 }, '&:hover, &:has(:focus)': { color: 'blue' } };
    expect(leaveOutHas.visit!(style)).toEqual({ color: 'red', '&:hover': { color: 'blue' } });
  });
});
