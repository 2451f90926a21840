import { CloseOutlined, FileOutlined } from '@ant-design/icons';
import { Button, Flex, Progress, Typography } from 'antd';
import { useEffect, useRef, useState } from 'react';
import type { DownloadItem } from '../api';
import { IconButton } from '../frame/ActionButton';
import { useDownloadList } from './DownloadsDialog';
import { percentOf, progressText, STATE_LABELS } from './downloads';
import { PageWords } from './PageWords';

/**
 * The downloads that this window's tabs started while it was open, below the page, where a person looks when a link
 * gives a file: each with its progress, until the bar is closed. The list itself stays behind the toolbar's button.
 */
export function DownloadBar({ tabIds, onOpenList }: { tabIds: number[]; onOpenList: () => void }) {
  const list = useDownloadList();
  const known = useRef<Set<number>>(undefined);
  const [shown, setShown] = useState<number[]>([]);
  const tabs = new Set(tabIds);
  useEffect(() => {
    if (!list.data) return;
    // What the first answer holds came before this window: only what starts after it shows here.
    if (!known.current) {
      known.current = new Set(list.data.map((item) => item.id));
      return;
    }
    const started = list.data.filter((item) => !known.current!.has(item.id));
    for (const item of started) known.current.add(item.id);
    const ours = started.filter((item) => tabs.has(item.tab_id)).map((item) => item.id);
    if (ours.length) setShown((before) => [...ours.reverse(), ...before]);
  }, [list.data]);

  const items = shown
    .map((id) => list.data?.find((item) => item.id === id))
    .filter((item): item is DownloadItem => item !== undefined);
  if (!items.length) return null;
  return (
    <Flex className="download-bar" align="center" gap={8} role="region" aria-label="本窗口的下载">
      <Flex className="download-bar-items" gap={8} flex={1}>
        {items.map((item) => (
          <DownloadChip key={item.id} item={item} onOpen={onOpenList} />
        ))}
      </Flex>
      <Button size="small" onClick={onOpenList}>
        全部下载
      </Button>
      <IconButton label="关闭下载栏" icon={<CloseOutlined />} onClick={() => setShown([])} />
    </Flex>
  );
}

function DownloadChip({ item, onOpen }: { item: DownloadItem; onOpen: () => void }) {
  const percent = percentOf(item);
  const running = item.state === 'downloading' || item.state === 'paused';
  return (
    <button className="download-chip" title={item.path} onClick={onOpen}>
      <FileOutlined />
      <Flex vertical style={{ minWidth: 0, flex: 1 }}>
        <Typography.Text ellipsis>
          <PageWords text={item.name} />
        </Typography.Text>
        <Typography.Text type="secondary" ellipsis className="download-chip-state">
          {running ? progressText(item) : STATE_LABELS[item.state]}
        </Typography.Text>
        {running && <Progress size="small" showInfo={false} percent={percent ?? 0} status="active" />}
      </Flex>
    </button>
  );
}
