import { CloseCircleFilled, DeleteOutlined, PlusOutlined, SearchOutlined } from '@ant-design/icons';
import { Button, Flex, Form, Input, Select, type SelectProps } from 'antd';
import { startTransition, useLayoutEffect, useRef, type ReactNode } from 'react';
import { capabilities, credentials, type CredentialKind } from '../api';
import { FormItem } from './FormItem';
import { IconButton } from './ActionButton';
import { toOptions } from './format';
import { useQuery } from './hooks';

/** How long typing must pause before the page filters by what was typed. */
const SEARCH_PAUSE_MS = 150;

/**
 * A search's text. It takes each key as a plain field does, drawing none of the page, and lets the page filter once
 * typing pauses: a page that filtered and drew its whole list at each key fell far behind fast typing, and so did a
 * field that the page wrote again at each key.
 */
export function SearchBox(props: { placeholder: string; onChange: (text: string) => void }) {
  // What the field holds is the person's: the page reads it, and writes it only to empty it. The page makes the field
  // itself, outside React, which would otherwise hear each key as a change and write the field's name twice over.
  const box = useRef<HTMLSpanElement>(null);
  const input = useRef<HTMLInputElement>(undefined);
  const pause = useRef<ReturnType<typeof setTimeout>>(undefined);
  const onChange = useRef(props.onChange);
  onChange.current = props.onChange;
  const change = (typed: string) => {
    clearTimeout(pause.current);
    const search = () => startTransition(() => onChange.current(typed));
    // Emptied, as by its clear button, the whole list comes back at once.
    if (typed === '') search();
    else pause.current = setTimeout(search, SEARCH_PAUSE_MS);
  };
  useLayoutEffect(() => {
    const element = document.createElement('input');
    element.addEventListener('input', () => change(element.value));
    // First, for the style sheet to tell the clear button after it whether it holds text.
    box.current?.prepend(element);
    input.current = element;
    return () => {
      element.remove();
      clearTimeout(pause.current);
    };
  }, []);
  useLayoutEffect(() => {
    input.current?.setAttribute('aria-label', props.placeholder);
    input.current?.setAttribute('placeholder', props.placeholder);
  }, [props.placeholder]);
  const clear = () => {
    const element = input.current;
    if (!element) return;
    element.value = '';
    element.focus();
    change('');
  };
  return (
    // A click beside the field, on its icon or its padding, puts the caret in it.
    <span
      ref={box}
      className="search-box"
      onClick={(event) => event.target !== input.current && input.current?.focus()}
    >
      <SearchOutlined className="search-box-icon" />
      {/* Shown while the field holds text, which the style sheet tells from the placeholder's showing. */}
      <button
        type="button"
        className="search-box-clear"
        aria-label="清除"
        tabIndex={-1}
        // The focus stays in the field.
        onMouseDown={(event) => event.preventDefault()}
        onClick={clear}
      >
        <CloseCircleFilled />
      </button>
    </span>
  );
}

/** A list of free texts; Enter ends each. */
export function ListInput(props: SelectProps) {
  return <Select mode="tags" open={false} suffixIcon={null} {...props} />;
}

function NameSelect({ load, ...select }: SelectProps & { load: () => Promise<{ name: string }[]> }) {
  const { data = [], error, loading } = useQuery(load);
  const names = data.map((item) => item.name).sort();
  return (
    <Select showSearch allowClear loading={loading} notFoundContent={error} options={toOptions(names)} {...select} />
  );
}

export const CapabilitySelect = (props: SelectProps) => <NameSelect load={capabilities.list} {...props} />;
/** Offers only credentials of `kinds`, when it is given. */
export function CredentialSelect({ kinds, ...props }: SelectProps & { kinds?: CredentialKind[] }) {
  const load = () => credentials.list().then((rows) => rows.filter((row) => !kinds || kinds.includes(row.kind)));
  return <NameSelect load={load} {...props} />;
}

interface RowListProps {
  name: string | string[];
  label: string;
  help?: ReactNode;
  /** What a new row starts with. */
  blank?: object;
  children: (row: number) => ReactNode;
}

/** A form's list of rows that can be added and removed. */
export function RowList({ name, label, help, blank = {}, children }: RowListProps) {
  return (
    <FormItem label={label} extra={help}>
      <Form.List name={name}>
        {(rows, { add, remove }) => (
          <Flex vertical gap={8}>
            {rows.map((row) => (
              <div key={row.key} className="form-row">
                {children(row.name)}
                <IconButton label={`删除这条${label}`} icon={<DeleteOutlined />} onClick={() => remove(row.name)} />
              </div>
            ))}
            <Button type="dashed" icon={<PlusOutlined />} onClick={() => add(blank)}>
              添加{label}
            </Button>
          </Flex>
        )}
      </Form.List>
    </FormItem>
  );
}

/** A required text in a row of a `RowList`. */
export function RowText({ name, placeholder }: { name: [number, string]; placeholder: string }) {
  return (
    <FormItem name={name} rules={[{ required: true, message: '不能为空' }]}>
      <Input aria-label={placeholder} placeholder={placeholder} />
    </FormItem>
  );
}

/** The form field `password`, typed twice. */
export function NewPasswordFields({ label, autoFocus }: { label: string; autoFocus?: boolean }) {
  const form = Form.useFormInstance();
  async function sameAsFirst(_: unknown, again?: string) {
    if (again !== form.getFieldValue('password')) throw new Error('两次输入不一致');
  }
  return (
    <>
      <FormItem name="password" label={label} rules={[{ required: true }]}>
        <Input.Password autoFocus={autoFocus} />
      </FormItem>
      <FormItem name="again" label="再输入一次" dependencies={['password']} rules={[{ validator: sameAsFirst }]}>
        <Input.Password />
      </FormItem>
    </>
  );
}
