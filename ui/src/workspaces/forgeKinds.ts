import type { CredentialKind } from '../api';

/** The credentials that a push can use. */
export const FORGE_KINDS: CredentialKind[] = ['github_token', 'gitee_token', 'gitcode_token', 'gitlab_token'];
