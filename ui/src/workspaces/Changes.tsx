import { App, Checkbox, Flex, Input, Table, Tag, Tooltip, type TableColumnsType } from 'antd';
import { useState } from 'react';
import { workspaces, type ChangedFile, type ChangedFiles, type Workspace } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useQuery } from '../frame/hooks';
import { EmptyState, Loaded } from '../frame/Page';
import { CommitPlanner } from './CommitPlanner';
import { DiffDialog, type Area } from './DiffDialog';

type Change = ChangedFile & { area: Area };

const AREAS: Record<Area, { label: string; color?: string }> = {
  staged: { label: '已暂存', color: 'green' },
  unstaged: { label: '未暂存', color: 'orange' },
  untracked: { label: '新文件' },
};

const changesOf = (files: ChangedFiles): Change[] =>
  (['staged', 'unstaged', 'untracked'] as const).flatMap((area) => files[area].map((file) => ({ ...file, area })));

interface ChangesProps {
  workspace: Workspace;
  onChanged: () => Promise<void>;
}

export function Changes({ workspace, onChanged }: ChangesProps) {
  const files = useQuery(() => workspaces.changedFiles(workspace.id));
  return (
    <Loaded query={files}>
      {(data) => (
        <ChangeTable
          workspace={workspace}
          changes={changesOf(data)}
          onChanged={() => Promise.all([files.reload(), onChanged()])}
        />
      )}
    </Loaded>
  );
}

function ChangeTable({
  workspace,
  changes,
  onChanged,
}: {
  workspace: Workspace;
  changes: Change[];
  onChanged: () => Promise<unknown>;
}) {
  const { message } = App.useApp();
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [text, setText] = useState('');
  const [viewing, setViewing] = useState<Change>();
  // A file can be both staged and changed again: it is one path to commit.
  const paths = [...new Set(changes.map(({ path }) => path))];
  const picked = paths.filter((path) => chosen.has(path));
  const toggle = (path: string, on: boolean) =>
    setChosen((before) => new Set(on ? [...before, path] : [...before].filter((it) => it !== path)));

  async function commit() {
    const outcome = await workspaces.commit(workspace.id, [{ files: picked, message: text }]);
    await onChanged();
    setChosen(new Set());
    setText('');
    const [done] = outcome.committed;
    if (outcome.error) throw new Error(outcome.error);
    if (done) void message.success(`已提交 ${done.sha.slice(0, 7)}，${done.file_count} 个文件`);
  }

  if (changes.length === 0) return <EmptyState text="工作副本没有改动" />;
  const columns: TableColumnsType<Change> = [
    {
      width: 40,
      title: (
        <Checkbox
          aria-label="全选"
          checked={picked.length === paths.length}
          indeterminate={picked.length > 0 && picked.length < paths.length}
          onChange={(event) => setChosen(new Set(event.target.checked ? paths : []))}
        />
      ),
      render: (_, { path }) => (
        <Checkbox
          aria-label={`选中 ${path}`}
          checked={chosen.has(path)}
          onChange={(event) => toggle(path, event.target.checked)}
        />
      ),
    },
    {
      title: '文件',
      render: (_, change) => (
        <Tooltip title={change.path}>
          <button className="link ellipsis" onClick={() => setViewing(change)}>
            {change.path}
          </button>
        </Tooltip>
      ),
    },
    {
      title: '状态',
      width: 110,
      render: (_, { area, status }) => (
        <Tag color={AREAS[area].color}>
          {AREAS[area].label}
          {area === 'untracked' ? '' : ` ${status}`}
        </Tag>
      ),
    },
    {
      title: '增减',
      width: 100,
      render: (_, { area, additions, deletions }) =>
        // git counts no lines of a file that it doesn't know.
        area !== 'untracked' && (
          <span className="mono">
            <span className="added">+{additions}</span> <span className="removed">−{deletions}</span>
          </span>
        ),
    },
  ];
  return (
    <Flex vertical gap={12}>
      <Table
        rowKey={({ area, path }) => `${area}:${path}`}
        size="small"
        tableLayout="fixed"
        columns={columns}
        dataSource={changes}
        pagination={{ pageSize: 50, showSizeChanger: false, hideOnSinglePage: true }}
      />
      <div className="note">提交时，所选文件当前的内容会一起暂存；没选的文件不受影响。</div>
      <Flex gap={8} align="end">
        <Input.TextArea
          aria-label="提交说明"
          placeholder="提交说明"
          autoSize={{ minRows: 2, maxRows: 6 }}
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
        <ActionButton type="primary" disabled={picked.length === 0 || !text.trim()} action={commit}>
          提交所选 {picked.length} 个文件
        </ActionButton>
      </Flex>
      <CommitPlanner workspace={workspace} onChanged={onChanged} />
      {viewing && (
        <DiffDialog workspace={workspace} change={viewing} onEdited={onChanged} onClose={() => setViewing(undefined)} />
      )}
    </Flex>
  );
}
