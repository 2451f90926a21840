import { Segmented } from 'antd';
import { store } from '../api';
import { ActionSwitch } from '../frame/ActionButton';
import { useAction, useQuery } from '../frame/hooks';
import { Row } from '../frame/Page';

interface StoredChoiceProps {
  setting: string;
  title: string;
  note?: string;
  /** The first is what holds while nothing is stored. */
  options: { value: string; label: string }[];
}

/** A choice that is kept in the interface's settings file. */
export function StoredChoice({ setting, title, note, options }: StoredChoiceProps) {
  const stored = useQuery(() => store.get(setting));
  const { run } = useAction();
  const chosen = options.find(({ value }) => value === stored.data) ?? options[0];
  return (
    <Row title={title} note={stored.error ?? note}>
      <Segmented
        aria-label={title}
        options={options}
        value={chosen?.value}
        onChange={(value) => run(() => store.set(setting, value).then(stored.reload))}
      />
    </Row>
  );
}

interface StoredSwitchProps extends Omit<StoredChoiceProps, 'options'> {
  /** What holds while nothing is stored. */
  initial?: boolean;
}

/** A switch that is kept in the interface's settings file. */
export function StoredSwitch({ setting, title, note, initial = true }: StoredSwitchProps) {
  const stored = useQuery(() => store.get(setting));
  return (
    <Row title={title} note={stored.error ?? note}>
      <ActionSwitch
        label={title}
        checked={typeof stored.data === 'boolean' ? stored.data : initial}
        action={(on) => store.set(setting, on).then(stored.reload)}
      />
    </Row>
  );
}
