import { Alert, List, Typography } from 'antd';
import type { RepairReport, VerifyReport } from '../api';
import { ViewDialog } from '../frame/ViewDialog';

function Paths({ title, paths }: { title: string; paths: string[] }) {
  if (paths.length === 0) return null;
  return (
    <List
      size="small"
      header={`${title}（${paths.length}）`}
      dataSource={paths}
      renderItem={(path) => <List.Item>{path}</List.Item>}
    />
  );
}

export function ReportDialog({ report, onClose }: { report: VerifyReport | RepairReport; onClose: () => void }) {
  if ('healthy' in report) {
    return (
      <ViewDialog title="校验结果" width={560} onClose={onClose}>
        <Alert
          type={report.healthy ? 'success' : 'error'}
          showIcon
          title={
            report.healthy ? `${report.checkedFiles} 个文件全部完好` : `校验了 ${report.checkedFiles} 个文件，发现问题`
          }
        />
        <Paths title="已损坏或被截断" paths={report.corrupted} />
        <Paths title="密文缺失" paths={report.missing} />
        <Paths title="索引之外的多余文件" paths={report.orphans} />
      </ViewDialog>
    );
  }
  const moved = report.quarantinedCorrupted.length + report.quarantinedOrphans.length;
  return (
    <ViewDialog title="修复结果" width={560} onClose={onClose}>
      <Alert
        type={moved + report.droppedMissing.length === 0 ? 'success' : 'warning'}
        showIcon
        title={`校验了 ${report.checkedFiles} 个文件`}
      />
      <Paths title="已从索引去掉（密文缺失）" paths={report.droppedMissing} />
      <Paths title="已挪进隔离目录（损坏）" paths={report.quarantinedCorrupted} />
      <Paths title="已挪进隔离目录（多余）" paths={report.quarantinedOrphans} />
      {report.quarantineDir && <Typography.Text type="secondary">隔离目录：{report.quarantineDir}</Typography.Text>}
    </ViewDialog>
  );
}
