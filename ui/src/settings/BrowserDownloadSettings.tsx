import { config } from '../api';
import { ActionSwitch } from '../frame/ActionButton';
import { useQuery } from '../frame/hooks';
import { Row } from '../frame/Page';

/** Whether the built-in browser asks where each download is saved. */
export function BrowserDownloadSettings() {
  const stored = useQuery(() => config.get('browser.download_ask'));
  return (
    <Row
      title="下载前询问保存位置"
      note={stored.error ?? '关着时，网页的下载直接存进下载文件夹；弹窗里的下载总是直接存进去。'}
    >
      <ActionSwitch
        label="下载前询问保存位置"
        checked={stored.data === 'true'}
        action={(on) => config.set('browser.download_ask', String(on)).then(stored.reload)}
      />
    </Row>
  );
}
