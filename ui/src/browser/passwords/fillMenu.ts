import type { PasswordRules, SiteRules } from '../../api';

const DEFAULT_LENGTH = 20;

/** The generator's rules for what a page demands: its length range, and the classes it requires or forbids. */
export function generatorRules(rules: SiteRules | null): Partial<PasswordRules> {
  if (!rules) return { length: DEFAULT_LENGTH };
  const low = rules.min_length ?? 0;
  const high = rules.max_length ?? Number.MAX_SAFE_INTEGER;
  const length = Math.min(Math.max(DEFAULT_LENGTH, low), high);
  return {
    length,
    digits: rules.digits !== 'forbid',
    upper: rules.upper !== 'forbid',
    lower: rules.lower !== 'forbid',
    symbols: rules.symbols === 'require',
    min_symbols: rules.symbols === 'require' ? 1 : 0,
    min_digits: rules.digits === 'require' ? 1 : 0,
  };
}
