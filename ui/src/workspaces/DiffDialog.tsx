import { Button, Modal } from 'antd';
import { workspaces, type Workspace } from '../api';
import { useQuery } from '../frame/hooks';
import { EmptyState, Loaded } from '../frame/Page';
import { classify, wholeFileAdded } from './diffLines';

export type Area = 'staged' | 'unstaged' | 'untracked';

interface DiffDialogProps {
  workspace: Workspace;
  path: string;
  area: Area;
  onClose: () => void;
}

async function loadDiff(id: string, path: string, area: Area) {
  if (area !== 'untracked') return workspaces.diff(id, area, [path]);
  const pair = await workspaces.filePair(id, path);
  return pair.binary ? undefined : wholeFileAdded(pair.new);
}

export function DiffDialog({ workspace, path, area, onClose }: DiffDialogProps) {
  // A binary file has no text to show: `undefined` would read as still loading.
  const diff = useQuery(() => loadDiff(workspace.id, path, area).then((text) => ({ text })));
  return (
    <Modal
      open
      centered
      className="dialog"
      title={path}
      width={820}
      onCancel={onClose}
      footer={<Button onClick={onClose}>关闭</Button>}
    >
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
    </Modal>
  );
}
