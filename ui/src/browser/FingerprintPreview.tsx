import { Alert, Descriptions, Typography } from 'antd';
import { fingerprints, type Fingerprint } from '../api';
import { useQuery } from '../frame/hooks';

/** What the environment's pages would show with the settings as they stand in the form, before they are saved. */
export function FingerprintPreview({ fingerprint, envId }: { fingerprint: Fingerprint; envId: string | null }) {
  const key = JSON.stringify(fingerprint);
  const preview = useQuery(() => fingerprints.preview(fingerprint, envId), [key, envId]);
  if (preview.error) return <Alert type="warning" showIcon title={preview.error} />;
  const shown = preview.data;
  if (!shown) return null;
  return (
    <section className="fp-preview" aria-label="指纹预览">
      <Descriptions
        size="small"
        column={2}
        bordered
        items={[
          { key: 'system', label: '系统', children: `${shown.system}（${shown.platform}）` },
          { key: 'engine', label: '内核', children: shown.engine },
          {
            key: 'ua',
            label: 'UA',
            span: 2,
            children: (
              <Typography.Text className="fp-agent" copyable>
                {shown.user_agent}
              </Typography.Text>
            ),
          },
          { key: 'lang', label: '语言', children: shown.lang ?? '跟随出口（未知）' },
          { key: 'timezone', label: '时区', children: shown.timezone ?? '跟随出口（未知）' },
          { key: 'cores', label: 'CPU 核数', children: shown.cores },
          { key: 'memory', label: '内存', children: shown.memory_gb ? `${shown.memory_gb} GB` : '网页读不到' },
          { key: 'noise', label: '画布噪声', children: shown.noise ? '加噪声' : '关闭' },
          { key: 'webrtc', label: 'WebRTC', children: shown.webrtc_block ? '封堵' : '允许' },
          { key: 'seed', label: '噪声种子', span: 2, children: shown.seed_code ?? '保存后生成' },
        ]}
      />
      <Alert
        className="fp-limits"
        type="info"
        showIcon
        title="这个内核做不到或不必做的"
        description={
          <ul>
            {shown.limits.map((limit) => (
              <li key={limit}>{limit}</li>
            ))}
          </ul>
        }
      />
    </section>
  );
}
