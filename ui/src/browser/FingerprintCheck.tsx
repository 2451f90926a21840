import { Alert, Descriptions, Typography } from 'antd';
import { fingerprintCheck } from '../api';
import { useQuery } from '../frame/hooks';
import { ViewDialog } from '../frame/ViewDialog';
import { Covering } from '../frame/cover';

/** What the active tab's page really shows of itself, read in the page: to hold against the environment's settings. */
export function FingerprintCheck({ onClose }: { onClose: () => void }) {
  const seen = useQuery(() => fingerprintCheck.inspect());
  const shown = seen.data;
  return (
    <Covering>
      <ViewDialog title="指纹自检" width={620} onClose={onClose}>
        {seen.error && <Alert type="warning" showIcon title={seen.error} />}
        {shown && (
          <Descriptions
            size="small"
            column={1}
            bordered
            items={[
              { key: 'url', label: '网页', children: shown.url },
              {
                key: 'ua',
                label: 'UA',
                children: <Typography.Text className="fp-agent">{shown.user_agent}</Typography.Text>,
              },
              { key: 'platform', label: '平台', children: shown.platform },
              { key: 'languages', label: '语言', children: shown.languages.join(', ') || shown.language },
              { key: 'timezone', label: '时区', children: shown.timezone ?? '读不到' },
              { key: 'cores', label: 'CPU 核数', children: shown.cores ?? '读不到' },
              { key: 'memory', label: '内存', children: shown.memory_gb ? `${shown.memory_gb} GB` : '网页读不到' },
              { key: 'webrtc', label: 'WebRTC', children: shown.webrtc ? '网页能用' : '网页用不了' },
              {
                key: 'screen',
                label: '屏幕',
                children: `${shown.screen.width} × ${shown.screen.height}（${shown.screen.pixel_ratio} 倍）`,
              },
            ]}
          />
        )}
      </ViewDialog>
    </Covering>
  );
}
