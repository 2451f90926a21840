import { DeleteOutlined, FileZipOutlined, FolderOpenOutlined } from '@ant-design/icons';
import { Alert, Button, Descriptions, Flex, Input, List, Progress, Select, Typography } from 'antd';
import { useRef, useState } from 'react';
import { archives, dialog, errorMessage, type ArchiveProgress, type ExtractPlan } from '../api';
import { IconButton } from '../frame/ActionButton';
import { formatBytes, formatDuration } from '../frame/format';
import { useAction, useEvent, useQuery } from '../frame/hooks';
import { Loaded, Page, Section } from '../frame/Page';
import { PathButtons } from '../frame/PathButtons';

/** Events of this page's own runs: each run has a token of its own. */
function useRunProgress() {
  const token = useRef('');
  const [progress, setProgress] = useState<ArchiveProgress | null>(null);
  useEvent('archive://progress', (payload) => payload.token === token.current && setProgress(payload));
  const start = () => {
    token.current = crypto.randomUUID();
    setProgress(null);
    return token.current;
  };
  const cancel = () => void archives.cancel(token.current);
  return { progress, start, cancel };
}

function RunProgress({ progress, onCancel }: { progress: ArchiveProgress | null; onCancel: () => void }) {
  if (!progress) return null;
  const { doneBytes, totalBytes, doneEntries, totalEntries, current, bytesPerSec, etaSecs } = progress;
  const percent = totalBytes ? Math.floor((doneBytes / totalBytes) * 100) : undefined;
  return (
    <div>
      <span className="note">
        {totalBytes ? `${formatBytes(doneBytes)} / ${formatBytes(totalBytes)}` : formatBytes(progress.archiveBytes)}
        {totalEntries > 0 && ` · ${doneEntries} / ${totalEntries} 项`}
        {bytesPerSec > 0 && ` · ${formatBytes(bytesPerSec)}/s`}
        {etaSecs !== null && ` · 还要约 ${formatDuration(etaSecs)}`}
      </span>
      <Flex gap={8} align="center">
        <Progress
          style={{ flex: 1 }}
          percent={percent ?? 100}
          status={percent === undefined ? 'active' : undefined}
          size="small"
        />
        <Button size="small" onClick={onCancel}>
          停止
        </Button>
      </Flex>
      {current && <div className="note mono">{current}</div>}
    </div>
  );
}

export default function ArchivePage() {
  const support = useQuery(archives.support);
  return (
    <Page
      title="压缩与解压"
      subtitle="用系统自带的 bsdtar 查看、解压和制作压缩包。解压从不覆盖已有的文件，也不解出设备文件和管道。"
    >
      <Loaded query={support}>
        {({ tool, version, read, write }) =>
          tool ? (
            <>
              <Extract readable={read} />
              <Compress writable={write} />
              <Typography.Text type="secondary">
                {version} · 可读 {read.join(' / ')} · 可写 {write.join(' / ')}
              </Typography.Text>
            </>
          ) : (
            <Alert type="warning" showIcon title="这台电脑上找不到 bsdtar（Debian 的 libarchive-tools 包）。" />
          )
        }
      </Loaded>
    </Page>
  );
}

function Extract({ readable }: { readable: string[] }) {
  const [path, setPath] = useState<string | null>(null);
  const [names, setNames] = useState<string[]>([]);
  const [plan, setPlan] = useState<ExtractPlan | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const { progress, start, cancel } = useRunProgress();
  const listing = useAction();
  const extracting = useAction();
  // A listing reads the whole archive, which may take long: the person can stop it.
  const [reading, setReading] = useState<string | null>(null);

  const choose = () =>
    listing.run(async () => {
      const chosen = await dialog.openFile({
        title: '选择压缩包',
        filters: [{ name: '压缩包', extensions: readable }],
      });
      if (!chosen) return;
      setDone(null);
      setFailed(null);
      const token = crypto.randomUUID();
      setReading(token);
      try {
        setNames(await archives.list(chosen, token));
        setPlan(await archives.planExtract(chosen, token));
        setPath(chosen);
      } finally {
        setReading(null);
      }
    });

  // A failed extraction may have brought out most of the archive: what it says stays on the page, not in a toast.
  const extract = (work: () => Promise<string | null>) =>
    extracting.run(async () => {
      setFailed(null);
      try {
        const dest = await work();
        if (dest) setDone(dest);
      } catch (error) {
        setFailed(errorMessage(error));
      }
    });
  const here = () => extract(async () => (path ? (await archives.extractHere(path, start())).dest : null));
  const elsewhere = () =>
    extract(async () => {
      const folder = path && (await dialog.openFolder({ title: '解压到哪个文件夹' }));
      return path && folder ? archives.extractTo(path, folder, start()) : null;
    });

  return (
    <Section
      title="解压"
      extra={
        <Flex gap={8}>
          {reading && (
            <Button size="small" onClick={() => void archives.cancel(reading)}>
              停止读取
            </Button>
          )}
          <Button size="small" icon={<FolderOpenOutlined />} loading={listing.busy} onClick={choose}>
            选择压缩包…
          </Button>
        </Flex>
      }
    >
      {path && plan && (
        <Flex vertical gap={8}>
          <Descriptions size="small" column={1}>
            <Descriptions.Item label="压缩包">{path}</Descriptions.Item>
            <Descriptions.Item label="内容">{names.length} 项</Descriptions.Item>
            <Descriptions.Item label="解压到此处">
              {plan.createdFolder ? `新文件夹 ${plan.dest}` : plan.dest}
            </Descriptions.Item>
          </Descriptions>
          <List
            size="small"
            className="mono"
            style={{ maxHeight: 180, overflow: 'auto' }}
            dataSource={names.slice(0, 200)}
            renderItem={(name) => <List.Item>{name}</List.Item>}
          />
          {extracting.busy && <RunProgress progress={progress} onCancel={cancel} />}
          <Flex gap={8}>
            <Button type="primary" loading={extracting.busy} onClick={here}>
              解压到此处
            </Button>
            <Button disabled={extracting.busy} onClick={elsewhere}>
              解压到…
            </Button>
          </Flex>
        </Flex>
      )}
      {done && <Alert type="success" showIcon title={`已解压到 ${done}`} />}
      {failed && <Alert type="error" showIcon title={<span style={{ whiteSpace: 'pre-wrap' }}>{failed}</span>} />}
    </Section>
  );
}

function Compress({ writable }: { writable: string[] }) {
  const [paths, setPaths] = useState<string[]>([]);
  const [format, setFormat] = useState('zip');
  const [name, setName] = useState('');
  const [made, setMade] = useState<string | null>(null);
  const { progress, start, cancel } = useRunProgress();
  const compressing = useAction();
  const formats = ['zip', '7z', 'tar.gz', 'tar.xz', 'tar.bz2', 'tar.zst', 'tar'].filter((word) =>
    writable.includes(word),
  );

  // A typed name goes beside the first item, with the chosen suffix unless it is typed already.
  const typed = name.trim();
  const named = typed.toLowerCase().endsWith(`.${format}`) ? typed.slice(0, -format.length - 1) : typed;
  const badName = named.includes('/') ? '名称里不能有 /' : named === '.' || named === '..' ? '这个名称不能用' : null;
  const compress = () =>
    compressing.run(async () => {
      const token = start();
      if (named) {
        const first = paths[0] ?? '';
        const folder = first.slice(0, first.lastIndexOf('/') + 1);
        setMade(await archives.compressTo(paths, `${folder}${named}.${format}`, token));
      } else {
        setMade(await archives.compress(paths, format, token));
      }
      setPaths([]);
      setName('');
    });

  return (
    <Section
      title="压缩"
      extra={
        <PathButtons
          files={{ label: '添加文件…', title: '选择要压缩的文件' }}
          folder={{ label: '添加文件夹…', title: '选择要压缩的文件夹' }}
          onPick={(more) => setPaths((before) => [...before, ...more])}
        />
      }
    >
      <Flex vertical gap={8}>
        <List
          size="small"
          locale={{ emptyText: '还没有选择要压缩的文件' }}
          dataSource={paths}
          renderItem={(path) => (
            <List.Item
              actions={[
                <IconButton
                  key="remove"
                  label={`移除 ${path}`}
                  icon={<DeleteOutlined />}
                  disabled={compressing.busy}
                  onClick={() => setPaths((before) => before.filter((it) => it !== path))}
                />,
              ]}
            >
              {path}
            </List.Item>
          )}
        />
        {compressing.busy && <RunProgress progress={progress} onCancel={cancel} />}
        <Flex gap={8}>
          <Input
            aria-label="压缩包名称"
            placeholder="名称（不填则按第一项命名）"
            value={name}
            onChange={(event) => setName(event.target.value)}
            status={badName ? 'error' : undefined}
            style={{ width: 260 }}
          />
          <Select
            value={format}
            aria-label="格式"
            onChange={setFormat}
            options={formats.map((word) => ({ value: word, label: `.${word}` }))}
            style={{ width: 120 }}
          />
          <Button
            type="primary"
            icon={<FileZipOutlined />}
            disabled={!paths.length || !!badName}
            loading={compressing.busy}
            onClick={compress}
          >
            压缩到第一个文件旁边
          </Button>
        </Flex>
        {badName && <Typography.Text type="danger">{badName}</Typography.Text>}
        {made && <Alert type="success" showIcon title={`已生成 ${made}`} />}
      </Flex>
    </Section>
  );
}
