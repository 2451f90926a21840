import { FolderOpenOutlined } from '@ant-design/icons';
import { Alert, Button, Checkbox, Flex, Form, Input, Radio, Space, Switch, Typography } from 'antd';
import { useState } from 'react';
import {
  dialog,
  folderLock,
  type BackendStatus,
  type CreateLockResult,
  type ExcludeRule,
  type LockMode,
  type LockPreview,
} from '../api';
import { ActionButton } from '../frame/ActionButton';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { formatBytes } from '../frame/format';
import { useQuery } from '../frame/hooks';

interface LockDialogProps {
  backend?: BackendStatus;
  onCreated: (created: CreateLockResult) => Promise<void>;
  onClose: () => void;
}

interface LockForm {
  path: string;
  mode: LockMode;
  decoyEnabled: boolean;
}

export function LockDialog({ backend, onCreated, onClose }: LockDialogProps) {
  const [form] = Form.useForm<LockForm>();
  const mode = Form.useWatch('mode', form) ?? 'archive';
  const defaults = useQuery(folderLock.defaultExcludes);
  const [rules, setRules] = useState<ExcludeRule[]>();
  const [path, setPath] = useState('');
  // A mounted folder must be empty beneath its mount: nothing can be left out of the volume.
  const shown = mode === 'mount' ? [] : (rules ?? defaults.data ?? []);
  // Previewed again whenever the folder or a rule changes, and only once the default rules are there.
  const preview = useQuery(
    () => (path && defaults.data ? folderLock.preview(path, shown) : Promise.resolve(undefined)),
    [path, JSON.stringify(shown)],
  );

  async function pickFolder() {
    const chosen = await dialog.openFolder({ title: '选择要加密的文件夹' });
    if (!chosen) return;
    form.setFieldValue('path', chosen);
    setPath(chosen);
  }
  function toggle(pattern: string, enabled: boolean) {
    setRules(shown.map((rule) => (rule.pattern === pattern ? { ...rule, enabled } : rule)));
  }

  return (
    <FormDialog<LockForm>
      title="加密文件夹"
      okText="登记并加密"
      width={600}
      form={form}
      initial={{ mode: 'archive', decoyEnabled: false }}
      extra={<ActionButton action={preview.reload}>预览</ActionButton>}
      submit={async ({ path, mode, decoyEnabled }) => {
        const created = await folderLock.create({ path, mode, excludeRules: shown, decoyEnabled });
        await onCreated(created);
      }}
      onClose={onClose}
    >
      <FormItem label="文件夹" required>
        <Space.Compact className="fill">
          <FormItem name="path" noStyle rules={[{ required: true, message: '请选择文件夹' }]}>
            <Input aria-label="文件夹" onBlur={(event) => setPath(event.target.value.trim())} />
          </FormItem>
          <Button icon={<FolderOpenOutlined />} onClick={() => void pickFolder()}>
            选择…
          </Button>
        </Space.Compact>
      </FormItem>
      <FormItem
        name="mode"
        label="解锁方式"
        extra={
          mode === 'mount'
            ? '解锁时把密文卷挂载回原路径，明文只在内存里，硬盘上始终只有密文；单个文件不能超过 256 MiB，文件夹里不能有符号链接。'
            : '解锁时把文件解密还原到原路径，加锁时再重新加密。'
        }
      >
        <Radio.Group aria-label="解锁方式">
          <Radio value="archive" aria-label="归档模式">
            归档模式
          </Radio>
          <Radio value="mount" aria-label="虚拟盘模式" disabled={!backend?.mountAvailable}>
            虚拟盘模式
          </Radio>
        </Radio.Group>
      </FormItem>
      {backend && !backend.mountAvailable && (
        <Typography.Text type="secondary">虚拟盘模式不可用：{backend.message}</Typography.Text>
      )}
      {mode === 'archive' && (
        <FormItem label="不加密这些文件夹" extra="任何一层里同名的文件夹都原样留下，例如依赖和构建产物。">
          <Flex wrap gap={8}>
            {shown.map((rule) => (
              <Checkbox
                key={rule.pattern}
                aria-label={`排除 ${rule.pattern}`}
                checked={rule.enabled}
                onChange={(event) => toggle(rule.pattern, event.target.checked)}
              >
                {rule.pattern}
              </Checkbox>
            ))}
          </Flex>
        </FormItem>
      )}
      <FormItem
        name="decoyEnabled"
        label="放置伪装文件"
        valuePropName="checked"
        extra="锁定期间，原位置摆上同名的随机内容文件。"
      >
        <Switch aria-label="放置伪装文件" />
      </FormItem>
      {/* The preview's place is kept from the start, so the dialog stays where it is when the count arrives. */}
      <div className="lock-preview">
        {preview.error ? (
          <Alert type="error" showIcon title={preview.error} />
        ) : preview.data ? (
          <PreviewSummary preview={preview.data} />
        ) : (
          <Alert type="info" showIcon title={path ? '正在统计要加密的文件…' : '选好文件夹后，这里显示要加密多少文件'} />
        )}
      </div>
    </FormDialog>
  );
}

function PreviewSummary({ preview }: { preview: LockPreview }) {
  if (!preview.eligible) return <Alert type="warning" showIcon title={preview.reason ?? '不能加密这个文件夹'} />;
  return (
    <Alert
      type="info"
      showIcon
      title={`将加密 ${preview.fileCount} 个文件，共 ${formatBytes(preview.sizeBytes)}`}
      description={
        preview.excluded.length > 0 && (
          <Flex vertical>
            {preview.excluded.map((dir) => (
              <Typography.Text key={dir.relPath} type="secondary">
                不加密 {dir.relPath}（{dir.fileCount} 个文件，{formatBytes(dir.sizeBytes)}）
              </Typography.Text>
            ))}
          </Flex>
        )
      }
    />
  );
}
