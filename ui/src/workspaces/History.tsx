import { Table, Tooltip } from 'antd';
import { workspaces, type Workspace } from '../api';
import { formatTime } from '../frame/format';
import { useQuery } from '../frame/hooks';
import { EmptyState, Loaded } from '../frame/Page';

const SHOWN_COMMITS = 100;

export function History({ workspace }: { workspace: Workspace }) {
  const log = useQuery(() => workspaces.log(workspace.id, SHOWN_COMMITS));
  return (
    <Loaded query={log}>
      {(entries) => (
        <Table
          rowKey="hash"
          size="small"
          tableLayout="fixed"
          dataSource={entries}
          pagination={{ pageSize: 20, showSizeChanger: false, hideOnSinglePage: true }}
          locale={{ emptyText: <EmptyState text="还没有提交" /> }}
          columns={[
            {
              title: '提交',
              width: 90,
              render: (_, { hash }) => (
                <Tooltip title={hash}>
                  <code>{hash.slice(0, 7)}</code>
                </Tooltip>
              ),
            },
            {
              title: '说明',
              render: (_, { subject }) => (
                <Tooltip title={subject}>
                  <span className="ellipsis">{subject}</span>
                </Tooltip>
              ),
            },
            { title: '作者', width: 130, render: (_, { author }) => <span className="ellipsis">{author}</span> },
            { title: '时间', width: 160, render: (_, { time }) => formatTime(time) },
          ]}
        />
      )}
    </Loaded>
  );
}
