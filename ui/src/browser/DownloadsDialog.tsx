import {
  CloseOutlined,
  FileOutlined,
  FolderOpenOutlined,
  PauseOutlined,
  CaretRightOutlined,
  DeleteOutlined,
} from '@ant-design/icons';
import { Flex, List, Progress, Typography } from 'antd';
import { useEffect, useState } from 'react';
import { downloads, type DownloadItem } from '../api';
import { ActionButton, IconButton } from '../frame/ActionButton';
import { useAction, useEvent, useQuery, type Query } from '../frame/hooks';
import { EmptyState, Loaded } from '../frame/Page';
import { ViewDialog } from '../frame/ViewDialog';
import { Covering } from '../frame/cover';
import { applyDownloads, isOver, percentOf, progressText, STATE_LABELS } from './downloads';
import { PageWords } from './PageWords';

/** The download list, newest first, kept up to date by the program's events. */
export function useDownloadList(): Query<DownloadItem[]> {
  const list = useQuery(downloads.list);
  const [changed, setChanged] = useState<DownloadItem[]>();
  // A fresh list holds what came before it; what comes while it loads is in it too.
  useEffect(() => setChanged(undefined), [list.data]);
  useEvent('browser://downloads', (change) => {
    const known = list.data;
    if (known) setChanged((before) => applyDownloads(before ?? known, change));
  });
  return { ...list, data: changed ?? list.data };
}

/** The downloads of every environment, as they move. */
export function DownloadsDialog({ onClose }: { onClose: () => void }) {
  const shown = useDownloadList();
  const anyOver = (shown.data ?? []).some(isOver);
  return (
    <Covering>
      <ViewDialog
        title="下载"
        width={640}
        onClose={onClose}
        extra={
          <ActionButton icon={<DeleteOutlined />} disabled={!anyOver} action={() => downloads.clear()}>
            清除已结束的
          </ActionButton>
        }
      >
        <Loaded query={shown}>
          {(items) =>
            items.length ? (
              <List
                className="download-list"
                size="small"
                dataSource={items}
                renderItem={(item) => <DownloadRow item={item} />}
              />
            ) : (
              <EmptyState text="还没有下载过文件" />
            )
          }
        </Loaded>
      </ViewDialog>
    </Covering>
  );
}

function DownloadRow({ item }: { item: DownloadItem }) {
  const percent = percentOf(item);
  return (
    <List.Item actions={[<DownloadActions key="actions" item={item} />]}>
      <Flex vertical gap={2} style={{ minWidth: 0, flex: 1 }}>
        <Typography.Text strong ellipsis title={item.path}>
          <PageWords text={item.name} />
        </Typography.Text>
        <Typography.Text type="secondary" ellipsis>
          {item.site} · {STATE_LABELS[item.state]} · {progressText(item)}
        </Typography.Text>
        {(item.state === 'downloading' || item.state === 'paused') && (
          <Progress
            size="small"
            percent={percent ?? 0}
            showInfo={percent !== null}
            status={item.state === 'paused' ? 'normal' : 'active'}
          />
        )}
        {item.error && (
          <Typography.Text type="danger" ellipsis title={item.error}>
            {item.error}
          </Typography.Text>
        )}
      </Flex>
    </List.Item>
  );
}

function DownloadActions({ item }: { item: DownloadItem }) {
  const { run } = useAction();
  const resumable = item.state === 'paused' || (item.state === 'failed' && item.can_resume);
  return (
    <Flex gap={4}>
      {item.state === 'downloading' && (
        <IconButton label="暂停" icon={<PauseOutlined />} onClick={() => run(() => downloads.pause(item.id))} />
      )}
      {resumable && (
        <IconButton label="继续" icon={<CaretRightOutlined />} onClick={() => run(() => downloads.resume(item.id))} />
      )}
      {!isOver(item) && (
        <IconButton label="取消" icon={<CloseOutlined />} onClick={() => run(() => downloads.cancel(item.id))} />
      )}
      {item.state === 'completed' && (
        <IconButton label="打开" icon={<FileOutlined />} onClick={() => run(() => downloads.open(item.id))} />
      )}
      <IconButton
        label="在文件夹中显示"
        icon={<FolderOpenOutlined />}
        onClick={() => run(() => downloads.reveal(item.id))}
      />
      {isOver(item) && (
        <IconButton
          label="从列表中删除"
          icon={<DeleteOutlined />}
          onClick={() => run(() => downloads.remove([item.id]))}
        />
      )}
    </Flex>
  );
}
