import { Select } from 'antd';
import { llm } from '../api';
import { useQuery } from '../frame/hooks';

/** Which model service a request goes to; none means the current one. */
export function ProfileSelect({
  label,
  value,
  onChange,
}: {
  label: string;
  value: string | null;
  onChange: (id: string | null) => void;
}) {
  const profiles = useQuery(llm.profiles);
  return (
    <Select
      aria-label={label}
      style={{ minWidth: 260 }}
      placeholder="当前的模型服务"
      allowClear
      value={value}
      onChange={(id) => onChange(id ?? null)}
      options={(profiles.data ?? []).map((it) => ({ value: it.id, label: `${it.name} · ${it.model}` }))}
    />
  );
}
