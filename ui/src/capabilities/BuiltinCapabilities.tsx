import { PushpinFilled } from '@ant-design/icons';
import { Collapse, Flex, Select, Tag, Typography } from 'antd';
import { useState } from 'react';
import { capabilities, type Capability, type CapabilityMeta, type Tier } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { matchesSearch } from '../frame/format';
import { useQuery } from '../frame/hooks';
import { SearchBox } from '../frame/inputs';
import { EmptyState, Loaded } from '../frame/Page';
import { KINDS } from '../vault/kinds';
import { CapabilityRow, TIERS } from './CapabilityRow';

type Builtin = Capability & CapabilityMeta;

async function loadBuiltins(): Promise<Builtin[]> {
  const [rows, metas] = await Promise.all([capabilities.list(), capabilities.meta()]);
  const byName = new Map(rows.map((row) => [row.name, row]));
  return metas.flatMap((meta) => {
    const row = byName.get(meta.name);
    return row ? [{ ...row, ...meta }] : [];
  });
}

const TIER_OPTIONS = Object.entries(TIERS).map(([value, { label }]) => ({ value, label }));

export function BuiltinCapabilities() {
  const builtins = useQuery(loadBuiltins);
  const [search, setSearch] = useState('');
  const [tier, setTier] = useState<Tier>();
  const passes = (row: Builtin) =>
    (!tier || row.tier === tier) && matchesSearch(search, [row.name, row.description, row.group]);

  return (
    <>
      <Flex gap={8}>
        <SearchBox placeholder="搜索能力" onChange={setSearch} />
        <Select
          allowClear
          className="filter"
          aria-label="审批方式"
          placeholder="全部审批方式"
          options={TIER_OPTIONS}
          onChange={setTier}
        />
      </Flex>
      <Loaded query={builtins}>
        {(rows) => <Groups rows={rows.filter(passes)} expanded={!!search || !!tier} onChanged={builtins.reload} />}
      </Loaded>
    </>
  );
}

function Groups({ rows, expanded, onChanged }: { rows: Builtin[]; expanded: boolean; onChanged: () => Promise<void> }) {
  const [opened, setOpened] = useState<string[]>([]);
  if (rows.length === 0) return <EmptyState text="没有符合条件的能力，换个关键词或清除筛选" />;

  const groups = [...new Set(rows.map((row) => row.group))].sort((a, b) => a.localeCompare(b, 'zh'));
  const items = groups.map((group) => {
    const members = rows.filter((row) => row.group === group);
    return {
      key: group,
      label: group,
      extra: (
        <Typography.Text type="secondary">
          已启用 {members.filter((row) => row.enabled).length} / {members.length}
        </Typography.Text>
      ),
      children: members.map((row) => <BuiltinRow key={row.id} row={row} onChanged={onChanged} />),
    };
  });
  return <Collapse className="groups" items={items} activeKey={expanded ? groups : opened} onChange={setOpened} />;
}

function BuiltinRow({ row, onChanged }: { row: Builtin; onChanged: () => Promise<void> }) {
  const waitsFor = !row.enabled && !row.user_pinned && row.required_credential_kind;
  return (
    <CapabilityRow
      capability={row}
      tier={row.tier}
      onChanged={onChanged}
      tags={
        <>
          {row.escalates && <Tag color="gold">高风险时需审批</Tag>}
          {waitsFor && <Tag>添加「{KINDS[waitsFor].label}」后自动启用</Tag>}
        </>
      }
      controls={
        row.user_pinned && (
          <ActionButton
            type="text"
            label="已手动固定，点击恢复自动启停"
            icon={<PushpinFilled />}
            action={() => capabilities.unpin(row.id).then(onChanged)}
          />
        )
      }
    />
  );
}
