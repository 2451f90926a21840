import { Alert, AutoComplete, Flex, Select, Table, Tabs, Tag, Typography, type TableColumnsType } from 'antd';
import { useMemo, useState, type ReactNode } from 'react';
import {
  folderAccess,
  folderLock,
  type AccessRecord,
  type AccessSource,
  type DenialRecord,
  type LockedFolder,
  type OccupancyReport,
  type ProcessRule,
  type RuleAction,
} from '../api';
import { ActionButton, ActionSwitch } from '../frame/ActionButton';
import { useEvent, useQuery, type Query } from '../frame/hooks';
import { Loaded, Section } from '../frame/Page';

const SOURCES: Record<AccessSource, string> = {
  open: '打开',
  read: '读取',
  metadata: '查看属性',
  write: '写入',
  clipboard: '复制到剪贴板',
};

const GROUPS: Record<string, string> = {
  system: '文件管理器',
  shell: '终端 shell',
  coreutils: '基本命令',
  office: '办公',
  viewer: '查看器',
  archive: '压缩包',
  dev: '开发',
  runtime: '运行时',
  indexer: '索引程序',
};

/** The rules, the audit and the holders of one folder, which the person picks. */
export function AccessSections({ folders, onChanged }: { folders: LockedFolder[]; onChanged: () => Promise<unknown> }) {
  const [chosen, setChosen] = useState<string>();
  const folder = folders.find((each) => each.id === chosen) ?? folders[0];
  if (!folder) return null;
  const picker = (
    <Select
      aria-label="选择文件夹"
      size="small"
      style={{ minWidth: 200 }}
      value={folder.id}
      options={folders.map((each) => ({ value: each.id, label: each.displayName }))}
      onChange={setChosen}
    />
  );
  return (
    <>
      <RulesSection folder={folder} picker={picker} onChanged={onChanged} />
      <AuditSection folder={folder} />
      <OccupancySection folder={folder} />
    </>
  );
}

function RulesSection(props: { folder: LockedFolder; picker: ReactNode; onChanged: () => Promise<unknown> }) {
  const { folder } = props;
  const rules = useQuery(() => folderAccess.rules(folder.id), [folder.id]);
  const templates = useQuery(folderAccess.templates);
  const [pattern, setPattern] = useState('');
  const [action, setAction] = useState<RuleAction>('allow');
  const [global, setGlobal] = useState(false);
  const [scene, setScene] = useState<'documents' | 'code'>('documents');
  const options = useMemo(
    () =>
      Object.entries(GROUPS).map(([group, label]) => ({
        label,
        options: (templates.data ?? [])
          .filter((each) => each.group === group)
          .map((each) => ({ value: each.pattern, label: `${each.label}  ${each.pattern}` })),
      })),
    [templates.data],
  );
  const setMode = async (on: boolean) => {
    await folderAccess.updatePolicy(folder, on ? 'allowlist' : 'off', scene);
    await Promise.all([props.onChanged(), rules.reload()]);
  };
  const add = async () => {
    await folderAccess.addRule(global ? null : folder.id, pattern, action);
    setPattern('');
    await rules.reload();
  };
  return (
    <Section title="进程规则" extra={props.picker}>
      <Flex vertical gap={12}>
        <Flex gap={8} align="center">
          <ActionSwitch label="只许名单里的程序打开" checked={folder.policyMode === 'allowlist'} action={setMode} />
          只许名单里的程序打开解锁后的文件
          {folder.policyMode === 'off' && (
            <Select
              aria-label="首次开启时预置"
              size="small"
              value={scene}
              onChange={setScene}
              options={[
                { value: 'documents', label: '预置办公程序' },
                { value: 'code', label: '预置开发工具' },
              ]}
            />
          )}
        </Flex>
        <Typography.Text type="secondary">
          程序按它可执行文件的真实路径匹配，区分大小写；* 和 ? 只在一级目录内，** 跨任意级目录。脚本算作它的解释器（如
          /usr/bin/bash）。首次开启时会自动放行你自己的终端 shell
          和文件管理器。规则只管打开文件那一刻：继承来的文件句柄、 调试器注入和改名的程序都拦不住。
        </Typography.Text>
        <Flex gap={8} wrap>
          <AutoComplete
            aria-label="程序路径"
            style={{ minWidth: 360, flex: 1 }}
            placeholder="程序路径，如 /usr/bin/vim* 或 **/code/code，可从常用程序里选"
            value={pattern}
            options={options}
            onChange={setPattern}
          />
          <Select
            aria-label="规则动作"
            value={action}
            onChange={setAction}
            options={[
              { value: 'allow', label: '放行' },
              { value: 'deny', label: '拒绝' },
            ]}
          />
          <Select
            aria-label="规则范围"
            value={global}
            onChange={setGlobal}
            options={[
              { value: false, label: '只对这个文件夹' },
              { value: true, label: '对所有文件夹' },
            ]}
          />
          <ActionButton type="primary" disabled={!pattern.trim()} action={add}>
            添加规则
          </ActionButton>
        </Flex>
        <Loaded query={rules}>
          {(list) => (
            <Table<ProcessRule>
              rowKey="id"
              size="small"
              pagination={false}
              dataSource={list}
              locale={{ emptyText: '还没有规则' }}
              columns={[
                { title: '程序', render: (_, rule) => <Typography.Text code>{rule.pattern}</Typography.Text> },
                {
                  title: '动作',
                  width: 80,
                  render: (_, rule) =>
                    rule.action === 'allow' ? <Tag color="green">放行</Tag> : <Tag color="red">拒绝</Tag>,
                },
                { title: '范围', width: 110, render: (_, rule) => (rule.folderId ? '这个文件夹' : '所有文件夹') },
                {
                  title: '备注',
                  width: 110,
                  render: (_, rule) => (rule.note === 'auto_allow' ? '自动放行' : rule.note),
                },
                {
                  title: '',
                  width: 80,
                  render: (_, rule) => (
                    <ActionButton
                      size="small"
                      danger
                      action={() => folderAccess.removeRule(rule.id).then(rules.reload)}
                      confirm={{
                        title: `删除规则「${rule.pattern}」？`,
                        content: rule.folderId ? undefined : '这是所有文件夹共用的规则。',
                        okText: '删除',
                      }}
                    >
                      删除
                    </ActionButton>
                  ),
                },
              ]}
            />
          )}
        </Loaded>
      </Flex>
    </Section>
  );
}

function AuditSection({ folder }: { folder: LockedFolder }) {
  const settings = useQuery(folderLock.settings);
  const health = useQuery(folderAccess.auditHealth);
  const accesses = useQuery(() => folderAccess.accesses(folder.id), [folder.id]);
  const denials = useQuery(() => folderAccess.denials(folder.id), [folder.id]);
  useEvent('folder-lock://denied', () => void denials.reload());
  useEvent('folder-lock://access-burst', () => void accesses.reload());
  // The records come through the audit's thread, a few seconds after the copy.
  useEvent('folder-lock://clipboard-copy', () => void setTimeout(() => void accesses.reload(), 5000));
  const program = (exe: string) => exe || <Typography.Text type="secondary">（无法识别的程序）</Typography.Text>;
  return (
    <Section
      title="访问记录"
      extra={
        <ActionButton size="small" action={() => Promise.all([accesses.reload(), denials.reload(), health.reload()])}>
          刷新
        </ActionButton>
      }
    >
      <Flex vertical gap={12}>
        <Loaded query={settings}>
          {(current) => (
            <Flex vertical gap={8}>
              <Flex gap={8} align="center">
                <ActionSwitch
                  label="记录每次打开"
                  checked={current.accessAudit}
                  action={(on) => folderAccess.setAccessAudit(on).then(settings.reload).then(health.reload)}
                />
                记录程序每次打开解锁文件夹里的文件（被拒绝的打开总会记录）
              </Flex>
              <Flex gap={8} align="center">
                <ActionSwitch
                  label="监视剪贴板"
                  checked={current.clipboardWatch}
                  action={(on) => folderAccess.setClipboardWatch(on).then(settings.reload)}
                />
                有程序把解锁文件夹里的文件复制到剪贴板时记下并提醒（粘贴出去的副本是明文）
              </Flex>
            </Flex>
          )}
        </Loaded>
        {health.data && health.data.droppedEvents > 0 && (
          <Alert type="warning" showIcon title={`有 ${health.data.droppedEvents} 条访问记录没能交给记录线程`} />
        )}
        <Tabs
          size="small"
          items={[
            {
              key: 'accesses',
              label: '打开',
              children: (
                <RecordsTab<AccessRecord>
                  query={accesses}
                  empty="没有记录"
                  what="打开记录"
                  clear={() => folderAccess.clearAccesses(folder.id)}
                  columns={[
                    { title: '程序', render: (_, row) => program(row.exe) },
                    { title: '文件', dataIndex: 'path' },
                    { title: '方式', width: 100, render: (_, row) => SOURCES[row.source] },
                    { title: '次数', width: 70, dataIndex: 'openCount' },
                    { title: '最近', width: 160, dataIndex: 'lastAt' },
                  ]}
                />
              ),
            },
            {
              key: 'denials',
              label: '拒绝',
              children: (
                <RecordsTab<DenialRecord>
                  query={denials}
                  empty="没有程序被拒绝过"
                  what="拒绝记录"
                  clear={() => folderAccess.clearDenials(folder.id)}
                  columns={[
                    { title: '程序', render: (_, row) => program(row.exe) },
                    { title: '原因', dataIndex: 'reason' },
                    { title: '最近的文件', dataIndex: 'path' },
                    { title: '次数', width: 70, dataIndex: 'hitCount' },
                    { title: '最近', width: 160, dataIndex: 'lastAt' },
                  ]}
                />
              ),
            },
          ]}
        />
      </Flex>
    </Section>
  );
}

interface RecordsTabProps<Row> {
  query: Query<Row[]>;
  empty: string;
  what: string;
  clear: () => Promise<unknown>;
  columns: TableColumnsType<Row>;
}

function RecordsTab<Row extends { id: number }>({ query, empty, what, clear, columns }: RecordsTabProps<Row>) {
  return (
    <Loaded query={query}>
      {(list) => (
        <Flex vertical gap={8}>
          <Table<Row>
            rowKey="id"
            size="small"
            pagination={{ pageSize: 20, hideOnSinglePage: true }}
            dataSource={list}
            locale={{ emptyText: empty }}
            columns={columns}
          />
          <Flex justify="end">
            <ActionButton
              size="small"
              action={() => clear().then(query.reload)}
              confirm={{ title: `清空这个文件夹的${what}？`, okText: '清空' }}
            >
              清空
            </ActionButton>
          </Flex>
        </Flex>
      )}
    </Loaded>
  );
}

function OccupancySection({ folder }: { folder: LockedFolder }) {
  const [report, setReport] = useState<OccupancyReport>();
  const [waited, setWaited] = useState<boolean>();
  return (
    <Section title="占用">
      <Flex vertical gap={12}>
        <Typography.Text type="secondary">
          工作目录在这个文件夹里、或开着其中文件的程序会挡住加锁。文件管理器的窗口在本系统上既数不出来也关不掉，请手动关闭显示它的窗口。
        </Typography.Text>
        <Flex gap={8}>
          <ActionButton
            action={async () => {
              setWaited(undefined);
              setReport(await folderAccess.occupancy(folder.id));
            }}
          >
            看看谁在用
          </ActionButton>
          <ActionButton
            action={async () => {
              const [, free] = await folderAccess.waitUntilFree(folder.id);
              setWaited(free);
              setReport(await folderAccess.occupancy(folder.id));
            }}
          >
            等它们放开
          </ActionButton>
          <ActionButton action={() => folderAccess.openInFileManager(folder.id)}>在文件管理器中打开</ActionButton>
        </Flex>
        {waited !== undefined && (
          <Alert
            type={waited ? 'success' : 'warning'}
            showIcon
            title={waited ? '文件夹已经没有程序在用' : '5 秒后仍有程序在用，请先关掉下面的程序'}
          />
        )}
        {report && (
          <Table
            rowKey={(row) => `${row.pid ?? 'window'}`}
            size="small"
            pagination={false}
            dataSource={report.occupants}
            locale={{ emptyText: '没有程序在用这个文件夹' }}
            columns={[
              { title: '程序', dataIndex: 'name' },
              { title: 'PID', width: 100, dataIndex: 'pid' },
            ]}
          />
        )}
      </Flex>
    </Section>
  );
}
