import { DeleteOutlined, FileZipOutlined, FolderOpenOutlined } from '@ant-design/icons';
import { Alert, Button, Checkbox, Flex, Input, List, Modal, Select, Tag, Typography } from 'antd';
import { useState } from 'react';
import { dialog, extensions, type BrowserEnv, type BrowserExtension, type ExtInput, type ExtPreview } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useAction, useQuery, type Query } from '../frame/hooks';
import { EmptyState, Loaded } from '../frame/Page';
import { ViewDialog } from '../frame/ViewDialog';
import { Covering } from '../frame/cover';
import { findingText, LEVEL_LABELS, SEVERITY_LABELS, SIGNATURE_LABELS, SOURCE_LABELS } from './extensionReport';
import { DEFAULT_ENV_NAME } from './titles';

interface EnvChoice {
  value: string;
  label: string;
}

function envChoices(envs: BrowserEnv[] | undefined): EnvChoice[] {
  return [
    { value: 'default', label: DEFAULT_ENV_NAME },
    ...(envs ?? []).map((env) => ({ value: env.id, label: env.name })),
  ];
}

/** The installed extensions, the environments each belongs to, and the ways to add one. */
export function ExtensionManager({ envs, onClose }: { envs: Query<BrowserEnv[]>; onClose: () => void }) {
  const installed = useQuery(extensions.list);
  const supported = useQuery(extensions.supported);
  const [preview, setPreview] = useState<ExtPreview>();
  const [storeValue, setStoreValue] = useState('');
  const { run, busy } = useAction();
  const choices = envChoices(envs.data);

  const inspect = (input: ExtInput) =>
    run(async () => setPreview(await extensions.inspect(input, navigator.language || 'zh-CN')));
  const fromFile = () =>
    run(async () => {
      const file = await dialog.openFile({
        title: '选择扩展安装包',
        filters: [{ name: '扩展安装包', extensions: ['crx', 'zip'] }],
      });
      if (file) await inspect({ kind: 'file', value: file });
    });
  const fromFolder = () =>
    run(async () => {
      const folder = await dialog.openFolder({ title: '选择解压后的扩展文件夹' });
      if (folder) await inspect({ kind: 'folder', value: folder });
    });

  return (
    <Covering>
      <ViewDialog
        title="浏览器扩展"
        width={680}
        onClose={onClose}
        extra={
          <>
            <Button icon={<FileZipOutlined />} loading={busy} onClick={fromFile}>
              从文件安装…
            </Button>
            <Button icon={<FolderOpenOutlined />} disabled={busy} onClick={fromFolder}>
              从文件夹安装…
            </Button>
          </>
        }
      >
        {supported.data === false && (
          <Alert
            type="info"
            showIcon
            title="内置浏览器的引擎不能运行扩展：这里可以检查、安装扩展并选择它属于哪些环境，但它们不会在网页里运行。"
          />
        )}
        <Input.Search
          placeholder="Chrome 应用商店或 Edge 加载项的链接，或 32 位扩展 ID"
          enterButton="检查"
          value={storeValue}
          loading={busy}
          onChange={(event) => setStoreValue(event.target.value)}
          onSearch={(value) => value.trim() && inspect({ kind: 'store', value })}
        />
        <Loaded query={installed}>
          {(rows) =>
            rows.length ? (
              <List
                size="small"
                className="extension-list"
                dataSource={rows}
                renderItem={(extension) => (
                  <InstalledRow extension={extension} choices={choices} onChanged={installed.reload} />
                )}
              />
            ) : (
              <EmptyState text="还没有安装扩展" />
            )
          }
        </Loaded>
      </ViewDialog>
      {preview && (
        <ReportDialog
          preview={preview}
          choices={choices}
          onClose={() => setPreview(undefined)}
          onFinished={() => {
            setPreview(undefined);
            void installed.reload();
          }}
        />
      )}
    </Covering>
  );
}

function InstalledRow({
  extension,
  choices,
  onChanged,
}: {
  extension: BrowserExtension;
  choices: EnvChoice[];
  onChanged: () => Promise<void>;
}) {
  const { run } = useAction();
  const level = LEVEL_LABELS[extension.report.level];
  return (
    <List.Item
      actions={[
        <ActionButton
          key="uninstall"
          type="text"
          danger
          label="卸载"
          icon={<DeleteOutlined />}
          confirm={{
            title: `卸载扩展「${extension.name}」？`,
            content: '它会从所有环境里移除，文件随后删除。',
            okText: '卸载',
          }}
          action={() => extensions.uninstall(extension.id).then(onChanged)}
        />,
      ]}
    >
      <Flex gap={10} align="center" flex={1}>
        {extension.icon ? (
          <img className="extension-icon" src={extension.icon} alt="" />
        ) : (
          <span className="extension-icon" />
        )}
        <Flex vertical flex={1} gap={4}>
          <Flex gap={8} align="center">
            <Typography.Text strong>{extension.name}</Typography.Text>
            <span className="note">{extension.version}</span>
            <Tag color={level.color}>{level.text}</Tag>
          </Flex>
          <Select
            mode="multiple"
            size="small"
            placeholder="没有开启的环境"
            aria-label={`「${extension.name}」开启的环境`}
            value={extension.envs}
            options={choices}
            onChange={(envs: string[]) => run(() => extensions.setEnvs(extension.id, envs).then(onChanged))}
          />
        </Flex>
      </Flex>
    </List.Item>
  );
}

/** The risk report of an inspected package, and where to install it. */
function ReportDialog({
  preview,
  choices,
  onClose,
  onFinished,
}: {
  preview: ExtPreview;
  choices: EnvChoice[];
  onClose: () => void;
  onFinished: () => void;
}) {
  const { run, busy } = useAction();
  const [envs, setEnvs] = useState<string[]>(preview.installed_envs.length ? preview.installed_envs : ['default']);
  const [accepted, setAccepted] = useState(false);
  const { report } = preview;
  const level = LEVEL_LABELS[report.level];
  const blocked = report.level === 'blocked';
  const high = report.level === 'high';
  const cancel = () => {
    void extensions.cancel(preview.token);
    onClose();
  };
  return (
    <Modal
      open
      centered
      className="dialog extension-report"
      width={620}
      title={`${preview.installed_version ? '更新' : '安装'}扩展「${preview.name}」`}
      onCancel={cancel}
      okText={preview.installed_version ? '更新' : '安装'}
      okButtonProps={{ disabled: blocked || (high && !accepted), loading: busy, danger: high }}
      onOk={() =>
        run(
          async () => {
            // The inspection is used up whether or not the install goes through.
            try {
              await extensions.install(preview.token, envs, accepted);
            } finally {
              onFinished();
            }
          },
          `已${preview.installed_version ? '更新' : '安装'}「${preview.name}」`,
        )
      }
    >
      <Flex vertical gap={12}>
        <Flex gap={12} align="center">
          {preview.icon ? <img className="extension-icon large" src={preview.icon} alt="" /> : null}
          <Flex vertical>
            <Flex gap={8} align="center">
              <Typography.Text strong>{preview.name}</Typography.Text>
              <span className="note">{preview.version}</span>
              <Tag color={level.color}>{level.text}</Tag>
            </Flex>
            <span className="note">
              {[
                SOURCE_LABELS[preview.source],
                SIGNATURE_LABELS[preview.signature],
                `Manifest V${preview.manifest_version}`,
              ]
                .concat(preview.installed_version ? [`已安装 ${preview.installed_version}`] : [])
                .join(' · ')}
            </span>
            {preview.description && <span>{preview.description}</span>}
          </Flex>
        </Flex>
        {blocked && <Alert type="error" showIcon title="这个扩展没通过安全检查，不能安装" />}
        <List
          size="small"
          bordered
          className="extension-findings"
          dataSource={report.findings}
          renderItem={(finding) => (
            <List.Item>
              <Flex vertical gap={2}>
                <Flex gap={8} align="center">
                  <Tag color={SEVERITY_LABELS[finding.severity].color}>{SEVERITY_LABELS[finding.severity].text}</Tag>
                  <span>{findingText(finding)}</span>
                </Flex>
                {finding.files.length > 0 && <span className="note">{finding.files.join('、')}</span>}
              </Flex>
            </List.Item>
          )}
        />
        {(report.all_sites || report.sites.length > 0) && (
          <div>
            <div className="note">能访问的网站</div>
            {report.all_sites ? '所有网站' : report.sites.join('、')}
          </div>
        )}
        {report.domains.length > 0 && (
          <div>
            <div className="note">代码里出现的远程域名</div>
            {report.domains.join('、')}
          </div>
        )}
        <div className="note">
          检查了 {report.files_scanned} 个脚本和网页{report.truncated ? '；内容太多，有些没有读完' : ''}
        </div>
        {!blocked && (
          <>
            <div>
              <div className="note">在这些环境里开启</div>
              <Checkbox.Group options={choices} value={envs} onChange={(values) => setEnvs(values as string[])} />
            </div>
            {high && (
              <Checkbox checked={accepted} onChange={(event) => setAccepted(event.target.checked)}>
                我已了解风险
              </Checkbox>
            )}
          </>
        )}
      </Flex>
    </Modal>
  );
}
