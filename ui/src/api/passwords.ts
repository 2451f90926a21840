import { invoke } from './bridge';

export interface PasswordRules {
  length: number;
  upper: boolean;
  lower: boolean;
  digits: boolean;
  symbols: boolean;
  exclude_ambiguous: boolean;
  min_digits: number;
  min_symbols: number;
  symbol_set?: string;
  exclude_chars?: string;
  no_repeat: boolean;
  letter_first: boolean;
}

export interface PassphraseRules {
  words: number;
  separator: string;
  capitalize: boolean;
  include_number: boolean;
}

export interface UsernameRules {
  kind: 'word' | 'random' | 'plus_alias' | 'domain_alias';
  /** The main address, or the domain, of an alias. */
  base?: string;
  tag?: string;
}

export const generate = {
  password: (input: Partial<PasswordRules> = {}) => invoke<string>('vault_generate_password', { input }),
  passphrase: (input: PassphraseRules) => invoke<string>('vault_generate_passphrase', { input }),
  username: (input: UsernameRules) => invoke<string>('vault_generate_username', { input }),
};

export type PasswordFlaw = 'weak' | 'reused' | 'old';

export interface PasswordHealth extends Record<PasswordFlaw, number> {
  total: number;
  /** Only the logins that have a flaw. */
  items: ({ id: string } & Record<PasswordFlaw, boolean>)[];
}

export const checkPasswordHealth = () => invoke<PasswordHealth>('vault_password_health');
