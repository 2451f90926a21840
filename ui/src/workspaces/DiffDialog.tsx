import { App, Button, Input } from 'antd';
import { useState } from 'react';
import { workspaces, type ChangedFile, type Workspace } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useQuery } from '../frame/hooks';
import { EmptyState, Loaded } from '../frame/Page';
import { ViewDialog } from '../frame/ViewDialog';
import { classify, wholeFileAdded } from './diffLines';

export type Area = 'staged' | 'unstaged' | 'untracked';

interface DiffDialogProps {
  workspace: Workspace;
  change: ChangedFile & { area: Area };
  onEdited: () => Promise<unknown>;
  onClose: () => void;
}

async function loadDiff(id: string, path: string, area: Area) {
  if (area !== 'untracked') return workspaces.diff(id, area, [path]);
  const pair = await workspaces.filePair(id, path);
  return pair.binary ? undefined : wholeFileAdded(pair.new);
}

/** A file's changes, and its text to edit in place. */
export function DiffDialog({ workspace, change: { path, area, status }, onEdited, onClose }: DiffDialogProps) {
  const { message } = App.useApp();
  // A binary file has no text to show: `undefined` would read as still loading.
  const diff = useQuery(() => loadDiff(workspace.id, path, area).then((text) => ({ text })));
  const [draft, setDraft] = useState<string>();

  async function edit() {
    const pair = await workspaces.filePair(workspace.id, path);
    if (pair.binary) throw new Error('二进制文件不能在这里编辑');
    setDraft(pair.new);
  }
  async function save(content: string) {
    await workspaces.writeFile(workspace.id, path, content);
    setDraft(undefined);
    await Promise.all([diff.reload(), onEdited()]);
    void message.success('已保存');
  }

  const editing = draft !== undefined;
  const isBinary = diff.data !== undefined && diff.data.text === undefined;
  const buttons = editing ? (
    <>
      <ActionButton type="primary" action={() => save(draft)}>
        保存
      </ActionButton>
      <Button onClick={() => setDraft(undefined)}>放弃修改</Button>
    </>
  ) : (
    // Neither a deleted file nor one known to be binary has text to edit.
    status !== 'D' && !isBinary && <ActionButton action={edit}>编辑文件</ActionButton>
  );
  return (
    <ViewDialog title={path} width={820} extra={buttons} onClose={onClose}>
      {editing ? (
        <Input.TextArea
          className="mono"
          aria-label="文件内容"
          autoSize={{ minRows: 12, maxRows: 20 }}
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
        />
      ) : (
        <Loaded query={diff}>
          {({ text }) =>
            text ? (
              <pre className="diff">
                {classify(text).map((line, index) => (
                  <div key={index} className={line.kind}>
                    {line.text || ' '}
                  </div>
                ))}
              </pre>
            ) : (
              <EmptyState text={text === undefined ? '二进制文件，不显示内容' : '没有可显示的差异'} />
            )
          }
        </Loaded>
      )}
    </ViewDialog>
  );
}
