import { App, Descriptions, Form, Radio } from 'antd';
import type { DuplicateMode } from '../api';
import { FormItem } from '../frame/FormItem';

const MODES: { value: DuplicateMode; label: string; note: string }[] = [
  { value: 'skip_duplicates', label: '跳过', note: '保留金库里的那一条。' },
  { value: 'rename_duplicates', label: '都保留', note: '新来的那一条会换个名字。' },
  { value: 'overwrite_duplicates', label: '覆盖', note: '金库里的那一条会被替换，即使它比备份更新。' },
];

/** The form field `mode`. */
export function DuplicateModeField({ canOverwrite }: { canOverwrite?: boolean }) {
  const chosen = Form.useWatch<DuplicateMode>('mode');
  return (
    <FormItem
      name="mode"
      label="遇到同名凭据时"
      initialValue="skip_duplicates"
      extra={MODES.find(({ value }) => value === chosen)?.note}
    >
      <Radio.Group options={MODES.filter(({ value }) => canOverwrite || value !== 'overwrite_duplicates')} />
    </FormItem>
  );
}

/** Counts by their label; those that are zero are left out. */
export function Counts({ counts }: { counts: Record<string, number> }) {
  const items = Object.entries(counts)
    .filter(([, count]) => count > 0)
    .map(([label, children]) => ({ label, children }));
  return items.length === 0 ? '里面没有任何条目。' : <Descriptions size="small" column={2} items={items} />;
}

/** Tells what an import did, and what it could not do. */
export function useImportReport() {
  const { modal } = App.useApp();
  return (counts: Record<string, number>, failed: number, remarks: string[]) =>
    void modal[failed > 0 || remarks.length > 0 ? 'warning' : 'success']({
      centered: true,
      width: 480,
      title: failed > 0 ? `有 ${failed} 项没能导入` : '导入完成',
      content: (
        <>
          <Counts counts={{ ...counts, 失败: failed }} />
          {remarks.length > 0 && <pre className="remarks">{remarks.join('\n')}</pre>}
        </>
      ),
    });
}
