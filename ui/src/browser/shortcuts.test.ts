import { describe, expect, it } from 'vitest';
import type { TabInfo } from '../api';
import { shortcutOf, switchTarget, type ShortcutAction } from './shortcuts';

const keys = (code: string, more: { shift?: boolean; alt?: boolean; ctrl?: boolean } = {}) => ({
  code,
  ctrlKey: more.ctrl ?? true,
  shiftKey: more.shift ?? false,
  altKey: more.alt ?? false,
});

describe('keys pressed in our bars', () => {
  it.each([
    [keys('Digit1'), 'tab1'],
    [keys('Digit8'), 'tab8'],
    [keys('Digit9'), 'tabLast'],
    [keys('Tab'), 'nextTab'],
    [keys('PageDown'), 'nextTab'],
    [keys('Tab', { shift: true }), 'prevTab'],
    [keys('PageUp'), 'prevTab'],
    [keys('KeyT'), 'newTab'],
    [keys('KeyT', { shift: true }), 'reopen'],
    [keys('KeyW'), 'close'],
    [keys('KeyL'), 'focusAddress'],
    [keys('KeyN', { shift: true }), 'tempEnv'],
    [keys('F11', { ctrl: false }), 'immersive'],
  ])('%j does %s', (pressed, action) => {
    expect(shortcutOf(pressed)).toBe(action);
  });

  it.each([
    ['without Control', keys('KeyT', { ctrl: false })],
    ['with Alt', keys('KeyT', { alt: true })],
    ['a digit with Shift', keys('Digit1', { shift: true })],
    ['Control+Shift+W', keys('KeyW', { shift: true })],
    ['Control+N', keys('KeyN')],
    ['a key of its own', keys('KeyC')],
    ['Control+F11', keys('F11')],
  ])('%s does nothing', (_, pressed) => {
    expect(shortcutOf(pressed)).toBeNull();
  });
});

describe('switching tabs', () => {
  const tabs = [1, 2, 3].map((id) => ({ id }) as TabInfo);
  it.each<[ShortcutAction, number | null, number | null]>([
    ['tab1', 3, 1],
    ['tab3', 1, 3],
    ['tab5', 1, null],
    ['tabLast', 1, 3],
    ['nextTab', 2, 3],
    ['nextTab', 3, 1],
    ['prevTab', 1, 3],
    ['nextTab', null, 1],
  ])('%s from %s goes to %s', (action, active, expected) => {
    expect(switchTarget(action, tabs, active)).toBe(expected);
  });

  it('goes nowhere in an empty strip', () => {
    expect(switchTarget('nextTab', [], null)).toBeNull();
  });
});
