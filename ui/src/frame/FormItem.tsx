import { Form, Input, type FormItemProps } from 'antd';
import { isValidElement, useCallback, useEffect, useRef, type ChangeEvent, type ComponentType, type Ref } from 'react';

/** How long typing must pause before the form hears what was typed and a field's rules judge it. */
const TYPING_PAUSE_MS = 300;

/** The fields that take typed text. */
const TEXT_FIELDS = new Set<unknown>([Input, Input.Password, Input.TextArea]);

type TextElement = HTMLInputElement | HTMLTextAreaElement;

/** What the text fields give as their `ref`. */
interface TextFieldHandle {
  input?: HTMLInputElement | null;
  resizableTextArea?: { textArea: HTMLTextAreaElement } | null;
}

interface TextFieldProps {
  value?: string;
  onChange?: (event: ChangeEvent<TextElement>) => void;
  ref?: Ref<TextFieldHandle>;
}

/**
 * A form's field. A field that takes text takes each key as a plain field does, and the form hears what was typed
 * once typing pauses: a form that heard each key drew the field's whole item at each, twice over while its rules
 * judged, and fast typing fell far behind. Other fields' rules wait for a pause too. A submit judges at once.
 */
export function FormItem<Values = unknown>({ children, ...props }: FormItemProps<Values>) {
  if (isValidElement<TextFieldProps>(children) && TEXT_FIELDS.has(children.type))
    return (
      <Form.Item<Values> {...props}>
        <TypedText field={children.type as ComponentType<TextFieldProps>} {...children.props} />
      </Form.Item>
    );
  return (
    <Form.Item<Values> validateDebounce={TYPING_PAUSE_MS} {...props}>
      {children}
    </Form.Item>
  );
}

function assign<T>(ref: Ref<T> | undefined, value: T | null) {
  if (typeof ref === 'function') ref(value);
  else if (ref) ref.current = value;
}

/** What makes a field's waiting keys heard first: anything that could act on the form or leave the field. */
const FLUSHING_EVENTS = ['mousedown', 'click', 'submit', 'keydown', 'focusout'] as const;

/** The code of a key that an input method has taken, which the page is given in its place. */
const IME_KEY = 229;

/** Modifiers held down for the next key, which acts or types as that key does. */
const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock']);

/**
 * Whether a key may act on the form rather than type a character into the field. A key that an input method takes
 * composes text, whatever it is named: the form heard the field at each of them, and a form of our pages then fell
 * about 100 ms behind at each key typed through pinyin.
 */
const acts = (key: KeyboardEvent) =>
  !key.isComposing &&
  key.keyCode !== IME_KEY &&
  !MODIFIERS.has(key.key) &&
  ([...key.key].length !== 1 || key.ctrlKey || key.metaKey || key.altKey);

/**
 * A text field whose keys the form hears once typing pauses, and before anything could read the form: a click or a
 * press anywhere, a submit, the focus leaving the field, or a key other than a character's, as Escape, which asks
 * whether to drop what was typed.
 */
function TypedText({
  field: Field,
  value,
  onChange,
  ref,
  ...rest
}: TextFieldProps & { field: ComponentType<TextFieldProps> }) {
  // What the field holds that the form has yet to hear.
  const typed = useRef<string>(undefined);
  // What the form holds as far as this field knows: its own report, or the value it was last given.
  const known = useRef(value);
  if (value !== known.current) {
    known.current = value;
    // A value that the form sets itself, as a generated password, wins over keys it hasn't heard.
    typed.current = undefined;
  }
  const pause = useRef<ReturnType<typeof setTimeout>>(undefined);
  // The element listened to, and how to stop. The toolkit's field hands our ref on inside a ref of its own, made anew
  // at each drawing, which calls ours again and drops what it returns: listening to the same element once more at each
  // call left two more listeners on it each time the form heard it, every one at every key.
  const listening = useRef<{ it: TextElement; stop: () => void }>(undefined);
  const report = useRef(onChange);
  report.current = onChange;

  const settle = useRef(() => {});
  const tell = (event: ChangeEvent<TextElement>) => {
    settle.current();
    if (event.target.value === known.current) return;
    known.current = event.target.value;
    report.current?.(event);
  };
  const flush = () => {
    const it = listening.current?.it;
    if (typed.current !== undefined && it) tell({ target: it, currentTarget: it } as ChangeEvent<TextElement>);
    else settle.current();
  };
  const flushed = useRef(flush);
  flushed.current = flush;

  const attach = useCallback(
    (handle: TextFieldHandle | null) => {
      assign(ref, handle);
      const it = handle?.input ?? handle?.resizableTextArea?.textArea ?? null;
      if (!it || it === listening.current?.it) return;
      // A new element in place of the old: what waited in the old is heard first.
      flushed.current();
      listening.current?.stop();
      const onEvent = (event: Event) => {
        if (!(event instanceof KeyboardEvent) || acts(event)) flushed.current();
      };
      settle.current = () => {
        clearTimeout(pause.current);
        typed.current = undefined;
        for (const name of FLUSHING_EVENTS) document.removeEventListener(name, onEvent, true);
      };
      // React would hear each key as a change and draw the field's item again: the keys stop here, and the form
      // hears them in one.
      const onInput = (event: Event) => {
        event.stopPropagation();
        if (typed.current === undefined)
          for (const name of FLUSHING_EVENTS) document.addEventListener(name, onEvent, true);
        typed.current = it.value;
        clearTimeout(pause.current);
        pause.current = setTimeout(() => flushed.current(), TYPING_PAUSE_MS);
      };
      it.addEventListener('input', onInput);
      listening.current = {
        it,
        stop: () => {
          it.removeEventListener('input', onInput);
          settle.current();
        },
      };
    },
    [ref],
  );
  useEffect(
    () => () => {
      listening.current?.stop();
      listening.current = undefined;
    },
    [],
  );
  // While keys wait, the field is drawn with what it holds.
  return <Field {...rest} value={typed.current ?? value} onChange={tell} ref={attach} />;
}
