import { Page, PageTabs } from '../frame/Page';
import { Discovery } from './Discovery';
import { EvidenceExport } from './EvidenceExport';
import { Traffic } from './Traffic';
import { WatchedDirs } from './WatchedDirs';

export default function SentryPage() {
  return (
    <Page title="目录监控" subtitle="留意 AI 工具的数据目录有没有异常增长。只统计大小，不读取文件内容。">
      <PageTabs
        items={[
          { key: 'dirs', label: '目录', children: <WatchedDirs /> },
          { key: 'discover', label: '发现', children: <Discovery /> },
          { key: 'traffic', label: '联网进程', children: <Traffic /> },
          { key: 'evidence', label: '导出证据', children: <EvidenceExport /> },
        ]}
      />
    </Page>
  );
}
