import { Alert, Progress, Space, Typography } from 'antd';
import { updates, type UpdateSnapshot } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useAction, useConfirm, useEvent, useQuery } from '../frame/hooks';
import { formatBytes, formatTime } from '../frame/format';
import { Loaded, Row, Section } from '../frame/Page';

const installQuestion = {
  title: '安装更新并重启 Tavik？',
  content: '安装时 Tavik 会退出，新版本随后自动启动。',
  okText: '安装并重启',
};

function statusOf(state: UpdateSnapshot) {
  const version = state.version ?? '新版本';
  switch (state.phase) {
    case 'idle':
      if (state.checkedAt === null) return '还没有检查过更新。';
      return state.checkError ? '上次检查没有成功。' : '已是最新版本。';
    case 'checking':
      return '正在检查更新…';
    case 'available':
      return `发现新版本 ${version}。`;
    case 'downloading':
      return `正在从 ${state.source ?? '下载源'} 下载 ${version}…`;
    case 'paused':
      return `${version} 的下载已暂停。`;
    case 'verifying':
      return '正在校验更新包的签名…';
    case 'ready':
      return state.restored ? `${version} 已在上次下载好并通过校验。` : `${version} 已下载并通过校验。`;
    case 'installing':
      return `正在安装 ${version}…`;
    case 'error':
      return `${version} 下载失败。`;
  }
}

function lastCheck(state: UpdateSnapshot) {
  if (state.checkedAt === null) return '从未检查';
  const when = formatTime(Math.floor(state.checkedAt / 1000));
  return state.checkError ? `${when}，没有成功` : when;
}

function DownloadProgress({ state }: { state: UpdateSnapshot }) {
  const percent = state.total > 0 ? Math.floor((Math.min(state.downloaded, state.total) * 100) / state.total) : 0;
  const speed = state.phase === 'downloading' && state.speed > 0 ? ` · ${formatBytes(state.speed)}/s` : '';
  return (
    <Space direction="vertical" style={{ width: '100%' }}>
      <Progress percent={percent} status={state.phase === 'error' ? 'exception' : 'active'} />
      <Typography.Text type="secondary">
        {formatBytes(state.downloaded)}
        {state.total > 0 && ` / ${formatBytes(state.total)}`}
        {speed}
      </Typography.Text>
    </Space>
  );
}

function Actions({ state }: { state: UpdateSnapshot }) {
  const ask = useConfirm();
  const install = () => ask(installQuestion).then(updates.install);
  switch (state.phase) {
    case 'idle':
    case 'checking':
      return (
        <ActionButton loading={state.phase === 'checking'} action={() => updates.check(false)}>
          检查更新
        </ActionButton>
      );
    case 'available':
      return (
        <ActionButton type="primary" action={updates.start}>
          下载更新
        </ActionButton>
      );
    case 'downloading':
      return (
        <Space>
          <ActionButton action={updates.pause}>暂停</ActionButton>
          <ActionButton action={updates.cancel}>取消</ActionButton>
        </Space>
      );
    case 'paused':
    case 'error':
      return (
        <Space>
          <ActionButton type="primary" action={updates.start}>
            {state.phase === 'paused' ? '继续下载' : '重试'}
          </ActionButton>
          <ActionButton action={updates.cancel}>取消</ActionButton>
        </Space>
      );
    case 'ready':
      return (
        <ActionButton type="primary" action={install}>
          安装并重启
        </ActionButton>
      );
    default:
      return null;
  }
}

export function UpdateSettings() {
  const state = useQuery(updates.state);
  useEvent('updater://state', () => void state.reload());

  return (
    <Section title="更新">
      <Loaded query={state}>
        {(shown) => (
          <>
            <Row title="Tavik 更新" note={statusOf(shown)}>
              <Actions state={shown} />
            </Row>
            <Row title="上次检查" note={lastCheck(shown)} />
            {shown.checkError && <Alert type="warning" showIcon message={shown.checkError} />}
            {shown.body && (
              <Row title="更新说明">
                <Typography.Paragraph style={{ whiteSpace: 'pre-wrap', margin: 0 }}>{shown.body}</Typography.Paragraph>
              </Row>
            )}
            {['downloading', 'paused', 'verifying', 'error'].includes(shown.phase) && (
              <Row title="下载进度">
                <DownloadProgress state={shown} />
              </Row>
            )}
            {shown.notice && <Alert type="info" showIcon message={shown.notice} />}
            {shown.error && (
              <Alert
                type="error"
                showIcon
                message={shown.error}
                description={shown.failures.map((failure) => (
                  <div key={failure.source}>
                    {failure.source}：{failure.reason}
                  </div>
                ))}
              />
            )}
          </>
        )}
      </Loaded>
    </Section>
  );
}

/** The tray's "重启更新到…" asks here, in whichever page is open. */
export function TrayInstallPrompt() {
  const ask = useConfirm();
  const { run } = useAction();
  useEvent('tray:install-update', () => void run(() => ask(installQuestion).then(updates.install)));
  return null;
}
