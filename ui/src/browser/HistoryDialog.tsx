import { DeleteOutlined } from '@ant-design/icons';
import { Button, Flex, Input, List } from 'antd';
import { useState } from 'react';
import { browserEnvs, browsingHistory, type VisitEntry } from '../api';
import { ActionButton, IconButton } from '../frame/ActionButton';
import { formatTime } from '../frame/format';
import { useAction, useQuery } from '../frame/hooks';
import { EmptyState, Loaded } from '../frame/Page';
import { ViewDialog } from '../frame/ViewDialog';
import { Covering } from '../frame/cover';
import { FavoriteIcon } from './FavoritesBar';
import { envName } from './titles';
import { useTabs } from './useTabs';
import { PageWords } from './PageWords';

const PAGE = 50;

/** The visits of every environment, newest first, searchable, each removable, and all at once. */
export function HistoryDialog({ onOpen, onClose }: { onOpen: (url: string) => void; onClose: () => void }) {
  const [query, setQuery] = useState('');
  const [shown, setShown] = useState(PAGE);
  const { run } = useAction();
  const rows = useQuery(() => browsingHistory.list(query, 0, shown), [query, shown]);
  // Each visit names its environment as the switcher does.
  const { snapshot } = useTabs();
  const envs = useQuery(browserEnvs.list);
  const change = (work: () => Promise<unknown>) => run(() => work().then(rows.reload));
  return (
    <Covering>
      <ViewDialog
        title="历史记录"
        width={720}
        onClose={onClose}
        extra={
          <ActionButton
            danger
            action={() => browsingHistory.clear().then(rows.reload)}
            confirm={{ title: '清除所有环境的全部历史记录？', okText: '清除' }}
          >
            清除全部
          </ActionButton>
        }
      >
        <Input.Search
          aria-label="搜索历史记录"
          placeholder="按网址或标题搜索"
          onSearch={(text) => {
            setQuery(text);
            setShown(PAGE);
          }}
        />
        <Loaded query={rows}>
          {(entries) =>
            entries.length ? (
              <>
                <List
                  size="small"
                  className="history-list"
                  dataSource={entries}
                  renderItem={(entry: VisitEntry) => (
                    <List.Item
                      actions={[
                        <IconButton
                          key="remove"
                          label="删除这条记录"
                          icon={<DeleteOutlined />}
                          onClick={() => change(() => browsingHistory.remove([entry.id]))}
                        />,
                        <Button
                          key="all"
                          type="link"
                          size="small"
                          onClick={() => change(() => browsingHistory.removeUrl(entry.url))}
                        >
                          删除此网址
                        </Button>,
                      ]}
                    >
                      <Flex vertical style={{ minWidth: 0 }}>
                        <a
                          className="history-row-title"
                          onClick={() => {
                            onOpen(entry.url);
                            onClose();
                          }}
                        >
                          <FavoriteIcon url={entry.url} /> <PageWords text={entry.title || entry.url} />
                        </a>
                        <span className="note history-row-title">
                          {formatTime(entry.last_visit)} · {entry.visit_count} 次 ·{' '}
                          {envName(entry.env_id, snapshot, envs.data)} · {entry.url}
                        </span>
                      </Flex>
                    </List.Item>
                  )}
                />
                {entries.length === shown && <Button onClick={() => setShown(shown + PAGE)}>加载更多</Button>}
              </>
            ) : (
              <EmptyState text={query ? '没有匹配的记录' : '还没有浏览记录'} />
            )
          }
        </Loaded>
      </ViewDialog>
    </Covering>
  );
}
