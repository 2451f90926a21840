import { DownloadOutlined } from '@ant-design/icons';
import { Badge } from 'antd';
import { IconButton } from '../frame/ActionButton';
import { useDownloadList } from './DownloadsDialog';

export { DownloadsDialog } from './DownloadsDialog';

/** Opens the download list; the badge counts the downloads that are running. */
export function DownloadsButton({ onOpen }: { onOpen: () => void }) {
  const list = useDownloadList();
  const running = (list.data ?? []).filter((item) => item.state === 'downloading').length;
  return (
    <Badge count={running} size="small" offset={[-4, 4]}>
      <IconButton label="下载" icon={<DownloadOutlined />} onClick={onOpen} />
    </Badge>
  );
}
