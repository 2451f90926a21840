import { KeyOutlined, LockOutlined } from '@ant-design/icons';
import { Alert, App, Button, Flex, InputNumber, Progress, Table, Tag, Tooltip, Typography } from 'antd';
import { useState } from 'react';
import {
  folderLock,
  type FolderLockProgress,
  type LockedFolder,
  type LockedFolderState,
  type RepairReport,
  type VerifyReport,
} from '../api';
import { ActionButton, ActionSwitch } from '../frame/ActionButton';
import { formatBytes } from '../frame/format';
import { useEvent, useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Page, Section } from '../frame/Page';
import { AccessSections } from './AccessSections';
import { LockDialog } from './LockDialog';
import { RecoverDialog } from './RecoverDialog';
import { RecoveryKeyDialog } from './RecoveryKeyDialog';
import { RemoveDialog } from './RemoveDialog';
import { ReportDialog } from './ReportDialog';

const STATES: Record<LockedFolderState, { text: string; color: string }> = {
  pending: { text: '待加密', color: 'default' },
  locked: { text: '已锁定', color: 'green' },
  unlocked: { text: '已解锁', color: 'orange' },
  processing: { text: '处理中', color: 'blue' },
  error: { text: '出错，待收尾', color: 'red' },
};

const PHASES = { scanning: '扫描', encrypting: '加密', decrypting: '解密', verifying: '校验', finalizing: '收尾' };

export default function FolderLockPage() {
  const { message } = App.useApp();
  const list = useQuery(folderLock.list);
  const backend = useQuery(folderLock.backendStatus);
  const [progress, setProgress] = useState<Record<string, FolderLockProgress>>({});
  const [locking, setLocking] = useState(false);
  const [recovering, setRecovering] = useState(false);
  const [confirming, setConfirming] = useState<{ folder: LockedFolder; recoveryKey: string }>();
  const [removing, setRemoving] = useState<LockedFolder>();
  const [report, setReport] = useState<VerifyReport | RepairReport>();
  useEvent('folder-lock://progress', (step) => setProgress((all) => ({ ...all, [step.id]: step })));
  useEvent('folder-lock://state', () => void list.reload());
  useEvent('folder-lock://refresh', () => void list.reload());

  /** Runs a long operation on a folder, then shows the list as it now is. */
  const running = (id: string, work: () => Promise<unknown>) => async () => {
    try {
      await work();
    } finally {
      setProgress(({ [id]: _, ...rest }) => rest);
      await list.reload();
    }
  };

  return (
    <Page
      title="加密文件夹"
      subtitle="把文件夹加密成旁边的密文卷，原文件从磁盘上移走；解锁时再还原回来。忘了金库密码，还能用恢复密钥取回。"
      actions={
        <>
          <Button icon={<KeyOutlined />} onClick={() => setRecovering(true)}>
            用恢复密钥恢复
          </Button>
          <Button type="primary" icon={<LockOutlined />} onClick={() => setLocking(true)}>
            加密文件夹
          </Button>
        </>
      }
    >
      {backend.data && (
        <Alert
          type={backend.data.mountAvailable ? 'success' : 'info'}
          showIcon
          title={backend.data.mountAvailable ? `虚拟盘模式可用：${backend.data.message}` : '虚拟盘模式不可用'}
          description={backend.data.mountAvailable ? undefined : backend.data.message}
        />
      )}
      <Section title="文件夹">
        <Loaded query={list}>
          {(folders) =>
            folders.length === 0 ? (
              <EmptyState text="还没有加密任何文件夹">
                <Button type="primary" onClick={() => setLocking(true)}>
                  加密一个文件夹
                </Button>
              </EmptyState>
            ) : (
              <Table<LockedFolder>
                rowKey="id"
                size="small"
                pagination={false}
                dataSource={folders}
                columns={[
                  {
                    title: '文件夹',
                    render: (_, folder) => (
                      <Flex vertical>
                        <span>
                          {folder.displayName} <Tag>{folder.mode === 'mount' ? '虚拟盘' : '归档'}</Tag>
                        </span>
                        <Typography.Text type="secondary" className="note">
                          {folder.mountPoint}
                        </Typography.Text>
                        {folder.quarantine && <QuarantineNotice folder={folder} onCleared={list.reload} />}
                      </Flex>
                    ),
                  },
                  {
                    title: '状态',
                    width: 220,
                    render: (_, folder) => <FolderState folder={folder} progress={progress[folder.id]} />,
                  },
                  {
                    title: '内容',
                    width: 140,
                    render: (_, folder) => `${folder.fileCount} 个文件 · ${formatBytes(folder.sizeBytes)}`,
                  },
                  {
                    title: '',
                    width: 320,
                    render: (_, folder) => (
                      <FolderActions
                        folder={folder}
                        run={(work) => running(folder.id, work)()}
                        onReport={setReport}
                        onRemove={() => setRemoving(folder)}
                      />
                    ),
                  },
                ]}
              />
            )
          }
        </Loaded>
      </Section>
      {list.data && <AccessSections folders={list.data} onChanged={list.reload} />}
      <SettingsSection />
      {locking && (
        <LockDialog
          backend={backend.data}
          onCreated={async (created) => {
            await list.reload();
            if (created.recoveryKey) {
              setConfirming({ folder: created.folder, recoveryKey: created.recoveryKey });
            } else {
              // The key was shown and kept for an earlier folder; without a word the user would wonder where it went.
              void message.info(
                `「${created.folder.displayName}」沿用已保存的恢复密钥，不再另行显示：它能打开用这把密钥加密的所有文件夹。`,
                8,
              );
              await running(created.folder.id, () => folderLock.start(created.folder.id))();
            }
          }}
          onClose={() => setLocking(false)}
        />
      )}
      {confirming && (
        <RecoveryKeyDialog
          folder={confirming.folder}
          recoveryKey={confirming.recoveryKey}
          onConfirmed={() => running(confirming.folder.id, () => folderLock.start(confirming.folder.id))()}
          onClose={() => setConfirming(undefined)}
        />
      )}
      {removing && (
        <RemoveDialog
          folder={removing}
          remove={(decryptTo) => running(removing.id, () => folderLock.remove(removing.id, decryptTo))()}
          onClose={() => setRemoving(undefined)}
        />
      )}
      {recovering && <RecoverDialog onClose={() => setRecovering(false)} />}
      {report && <ReportDialog report={report} onClose={() => setReport(undefined)} />}
    </Page>
  );
}

/** What a start after a crash or a power loss set back, or a repair moved aside, is said until it is cleared. */
function QuarantineNotice({ folder, onCleared }: { folder: LockedFolder; onCleared: () => Promise<unknown> }) {
  const { files, bytes } = folder.quarantine!;
  const text = `隔离区有 ${files} 个文件（${formatBytes(bytes)}）：断电或崩溃后没写完整的改动（对应的文件已回到改动前的版本），或修复时挪走的损坏、多余的密文。`;
  return (
    <Flex gap={4} align="center" wrap>
      <Typography.Text type="warning" className="note">
        {text}
      </Typography.Text>
      <ActionButton
        size="small"
        action={() => folderLock.clearQuarantine(folder.id).then(onCleared)}
        confirm={{
          title: `清空「${folder.displayName}」的隔离区？`,
          content: '隔离区里只有没写完整的内容和挪走的损坏密文，清空后无法找回。隔离区还在时，移除加密会保留密文卷。',
          okText: '清空',
        }}
      >
        清空隔离区
      </ActionButton>
    </Flex>
  );
}

function FolderState({ folder, progress }: { folder: LockedFolder; progress?: FolderLockProgress }) {
  if (progress) {
    const percent = progress.total ? Math.floor((progress.current * 100) / progress.total) : 0;
    return (
      <Tooltip title={progress.currentFile}>
        <Flex vertical>
          <span>
            {PHASES[progress.phase]} {progress.current}/{progress.total}
          </span>
          <Progress size="small" percent={percent} aria-label={`${folder.displayName} 的进度`} />
        </Flex>
      </Tooltip>
    );
  }
  const { text, color } = STATES[folder.state];
  if (folder.mode === 'mount' && folder.state === 'unlocked') return <Tag color={color}>已解锁 · 已挂载</Tag>;
  return <Tag color={color}>{text}</Tag>;
}

interface FolderActionsProps {
  folder: LockedFolder;
  run: (work: () => Promise<unknown>) => Promise<void>;
  onReport: (report: VerifyReport | RepairReport) => void;
  onRemove: () => void;
}

function FolderActions({ folder, run, onReport, onRemove }: FolderActionsProps) {
  const { id, state } = folder;
  const mounted = folder.mode === 'mount' && state === 'unlocked';
  // A mounted volume's indexes are saved as it goes: they are checked once it is locked again.
  const encrypted = state === 'locked' || state === 'error' || (state === 'unlocked' && !mounted);
  return (
    <Flex gap={4} wrap justify="end">
      {state === 'pending' && <ActionButton action={() => run(() => folderLock.start(id))}>开始加密</ActionButton>}
      {state === 'error' && <ActionButton action={() => run(() => folderLock.resume(id))}>继续收尾</ActionButton>}
      {(state === 'locked' || state === 'error') && (
        <ActionButton type="primary" action={() => run(() => folderLock.unlock(id))}>
          解锁
        </ActionButton>
      )}
      {state === 'unlocked' && (
        <ActionButton type="primary" action={() => run(() => folderLock.relock(id))}>
          {mounted ? '锁定（卸载）' : '重新加锁'}
        </ActionButton>
      )}
      {encrypted && <ActionButton action={() => run(() => folderLock.verify(id).then(onReport))}>校验</ActionButton>}
      {encrypted && (
        <ActionButton
          action={() => run(() => folderLock.repair(id).then(onReport))}
          confirm={{
            title: `修复「${folder.displayName}」的密文卷？`,
            content: '缺失的条目会从索引中去掉，损坏和多余的密文挪进卷里的隔离目录，不会删除任何东西。',
            okText: '修复',
          }}
        >
          修复
        </ActionButton>
      )}
      {state !== 'processing' && (
        <ActionButton danger action={async () => onRemove()}>
          移除加密
        </ActionButton>
      )}
    </Flex>
  );
}

function SettingsSection() {
  const settings = useQuery(folderLock.settings);
  return (
    <Section title="设置">
      <Loaded query={settings}>
        {(current) => (
          <Flex vertical gap={12}>
            <Flex gap={8} align="center">
              <span>虚拟盘闲置多少分钟后自动锁定（0 为不锁定）</span>
              <InputNumber
                aria-label="闲置锁定分钟数"
                min={0}
                max={1440}
                value={current.idleLockMinutes}
                onChange={(minutes) =>
                  typeof minutes === 'number' && void folderLock.setIdleLockMinutes(minutes).then(settings.reload)
                }
              />
            </Flex>
            <SwitchRow
              label="插入 U 盘时锁定"
              text="插入 U 盘或存储卡时锁定所有虚拟盘"
              checked={current.lockOnUsb}
              set={(on) => folderLock.setLockOnUsb(on).then(settings.reload)}
            />
            <SwitchRow
              label="启动时自动挂载"
              text="启动时自动挂载虚拟盘"
              checked={current.autoMount}
              set={(on) => folderLock.setAutoMount(on).then(settings.reload)}
            />
            <Typography.Text type="secondary">
              这三项只对虚拟盘模式的文件夹起作用；归档模式的文件夹只在你操作时解锁和加锁。
            </Typography.Text>
          </Flex>
        )}
      </Loaded>
    </Section>
  );
}

function SwitchRow(props: { label: string; text: string; checked: boolean; set: (on: boolean) => Promise<unknown> }) {
  return (
    <Flex gap={8} align="center">
      <ActionSwitch label={props.label} checked={props.checked} action={props.set} />
      {props.text}
    </Flex>
  );
}
