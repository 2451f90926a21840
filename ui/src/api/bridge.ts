import type { Commands } from './commands';

/** What the program injects into every window of its own. */
interface Bridge {
  label: string;
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __TAVIK__: Bridge;
  }
}

export const windowLabel = () => window.__TAVIK__.label;

type CommandName = keyof Commands;

/** A command and its arguments, which may be left out when it needs none. */
export type Call = {
  [Name in CommandName]: Record<string, never> extends Commands[Name]
    ? [command: Name, args?: Commands[Name]]
    : [command: Name, args: Commands[Name]];
}[CommandName];

export function invoke<Result = null>(...[command, args = {}]: Call): Promise<Result> {
  return window.__TAVIK__.invoke(command, args) as Promise<Result>;
}

/** A command fails with `{code, message}`, or with a bare text when its arguments were refused. */
export function errorMessage(error: unknown): string {
  return typeof error === 'object' && error !== null && 'message' in error ? String(error.message) : String(error);
}

export function errorCode(error: unknown): string | undefined {
  return typeof error === 'object' && error !== null && 'code' in error ? String(error.code) : undefined;
}
