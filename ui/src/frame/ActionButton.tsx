import { Button, Flex, Switch, Tooltip, type ButtonProps } from 'antd';
import type { ReactNode } from 'react';
import { useAction, useConfirm, type Question } from './hooks';

interface ActionButtonProps extends Omit<ButtonProps, 'onClick'> {
  action: () => Promise<unknown>;
  /** Asked first. */
  confirm?: Question;
  success?: string;
  /** Names a button that shows only an icon. */
  label?: string;
}

/** A button that shows its own progress and its own failure. */
export function ActionButton({ action, confirm, success, label, ...button }: ActionButtonProps) {
  const { run, busy } = useAction();
  const ask = useConfirm();
  const start = () =>
    run(async () => {
      if (confirm) await ask(confirm);
      await action();
    }, success);
  return (
    <Tooltip title={label}>
      <Button {...button} aria-label={label} loading={busy && { delay: 150 }} onClick={() => busy || start()} />
    </Tooltip>
  );
}

export function IconButton({ label, ...button }: ButtonProps & { label: string }) {
  return (
    <Tooltip title={label}>
      <Button type="text" {...button} aria-label={label} />
    </Tooltip>
  );
}

interface ActionSwitchProps {
  label: string;
  checked: boolean;
  disabled?: boolean;
  action: (checked: boolean) => Promise<unknown>;
}

/** Shows the stored state, not the wish: it moves once the action has changed `checked`. */
export function ActionSwitch({ label, action, ...state }: ActionSwitchProps) {
  const { run, busy } = useAction();
  return <Switch {...state} aria-label={label} loading={busy} onChange={(checked) => run(() => action(checked))} />;
}

/** The buttons of a table row that opens on a click: pressing one doesn't open the row too. */
export function RowActions({ children }: { children: ReactNode }) {
  return <Flex onClick={(event) => event.stopPropagation()}>{children}</Flex>;
}
