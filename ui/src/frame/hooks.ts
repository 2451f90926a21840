import { App, type FormInstance } from 'antd';
import { useCallback, useEffect, useRef, useState, type DependencyList, type ReactNode } from 'react';
import { errorMessage, listen, type Events } from '../api';
import { useCoverWhile } from './cover';

/** Always calls the newest `callback`, yet never changes itself. */
function useLatest<Args extends unknown[], Result>(callback: (...args: Args) => Result) {
  const latest = useRef(callback);
  latest.current = callback;
  return useCallback((...args: Args) => latest.current(...args), []);
}

export function useEvent<Name extends keyof Events>(name: Name, handler: (payload: Events[Name]) => void) {
  const handle = useLatest(handler);
  useEffect(() => listen(name, handle), [name, handle]);
}

/** For data that agents may change, with no event to say so, while the person is in another window. */
export function useOnReturn(callback: () => void) {
  const returned = useLatest(callback);
  useEffect(() => {
    window.addEventListener('focus', returned);
    return () => window.removeEventListener('focus', returned);
  }, [returned]);
}

export function useInterval(callback: () => void, milliseconds: number) {
  const tick = useLatest(callback);
  useEffect(() => {
    const timer = setInterval(tick, milliseconds);
    return () => clearInterval(timer);
  }, [tick, milliseconds]);
}

/** Whole seconds until a moment given in Unix seconds; 0 when it has passed or there is none. */
export function useSecondsUntil(deadline: number | null | undefined) {
  const left = () => Math.max(0, Math.ceil((deadline ?? 0) - Date.now() / 1000));
  const [, setShown] = useState(left);
  useInterval(() => setShown(left()), 250);
  return left();
}

export interface Query<Data> {
  /** Stays as it was while a reload is under way. */
  data?: Data;
  error?: string;
  loading: boolean;
  reload: () => Promise<void>;
}

/**
 * Loads when the component appears and when `inputs` change. An overtaken answer is dropped. Data that `known` holds
 * at the first drawing is shown at once and stands for the first load.
 */
export function useQuery<Data>(
  load: () => Promise<Data>,
  inputs: DependencyList = [],
  known?: () => Data | undefined,
): Query<Data> {
  const [state, setState] = useState<Omit<Query<Data>, 'reload'>>(() => {
    const data = known?.();
    return { data, loading: data === undefined };
  });
  const loadedAlready = useRef(!state.loading);
  const newest = useRef(0);
  const reload = useLatest(async () => {
    const turn = ++newest.current;
    setState((before) => ({ ...before, loading: true }));
    const outcome = await load().then(
      (data) => ({ data }),
      (error: unknown) => ({ error: errorMessage(error) }),
    );
    if (turn === newest.current) setState({ ...outcome, loading: false });
  });
  useEffect(() => {
    if (!loadedAlready.current) void reload();
    loadedAlready.current = false;
  }, inputs);
  return { ...state, reload };
}

/** Thrown when the person backs out of a step; it ends an action without a message. */
export class Declined extends Error {}

/** A form's values. Rejects with `Declined` when a field is wrong, since the field itself says why. */
export function validated<Values>(form: FormInstance<Values>, ...which: Parameters<FormInstance['validateFields']>) {
  return form.validateFields(...which).then(
    () => form.getFieldsValue(),
    () => Promise.reject(new Declined()),
  );
}

/** Runs what a person asked for: `busy` shows progress, and a failure shows its message. */
export function useAction() {
  const { message } = App.useApp();
  const [running, setRunning] = useState(0);

  const run = useLatest(async (work: () => Promise<unknown>, success?: string) => {
    setRunning((count) => count + 1);
    try {
      await work();
      if (success) void message.success(success);
    } catch (error) {
      if (!(error instanceof Declined)) void message.error(errorMessage(error), 8);
    } finally {
      setRunning((count) => count - 1);
    }
  });
  return { run, busy: running > 0 };
}

export interface Question {
  title: string;
  content?: ReactNode;
  okText: string;
}

/** Asks before something that can't be taken back; rejects with `Declined` on a no. */
export function useConfirm() {
  const { modal } = App.useApp();
  // Asked from anywhere in the window, even where no dialog is open yet, so it covers the pages itself.
  const covering = useCoverWhile();
  return async (question: Question) => {
    const agreed = await covering(async () =>
      modal.confirm({
        ...question,
        centered: true,
        okButtonProps: { danger: true },
        focusable: { autoFocusButton: 'cancel' },
      }),
    );
    if (!agreed) throw new Declined();
  };
}
