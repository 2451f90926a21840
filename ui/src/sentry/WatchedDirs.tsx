import { DeleteOutlined } from '@ant-design/icons';
import { Alert, Button, Flex } from 'antd';
import { useState } from 'react';
import { dialog, sentry, type WatchedDir } from '../api';
import { ActionButton, ActionSwitch } from '../frame/ActionButton';
import { formatBytes } from '../frame/format';
import { useAction, useInterval, useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Row, Section } from '../frame/Page';
import { navigate } from '../frame/route';
import { StoredSwitch } from '../settings/StoredSetting';
import { HistoryDrawer, SampleTag } from './HistoryDrawer';

const REFRESH_MS = 3000;

async function loadState() {
  const [dirs, findings, scanning] = await Promise.all([sentry.dirs(), sentry.findings(), sentry.isScanning()]);
  return { dirs, findings, scanning };
}

export function WatchedDirs() {
  const state = useQuery(loadState);
  useInterval(state.reload, REFRESH_MS);
  const scan = useAction();

  async function add() {
    const path = await dialog.openFolder();
    if (path) await sentry.add(path).then(state.reload);
  }

  return (
    <Loaded query={state}>
      {({ dirs, findings, scanning }) => (
        <>
          {findings.map(({ dirId, label, windowDays, baselineBytes, currentBytes, ratio }) => (
            <Alert
              key={dirId}
              type="warning"
              showIcon
              title={`${label} 是 ${windowDays} 天前的 ${ratio.toFixed(1)} 倍：从 ${formatBytes(baselineBytes)} 涨到 ${formatBytes(currentBytes)}`}
            />
          ))}
          <Section
            title="监控中的目录"
            extra={
              <Flex gap={8}>
                <Button
                  size="small"
                  disabled={!dirs.some((dir) => dir.enabled)}
                  loading={scanning || scan.busy}
                  onClick={() => scan.run(() => sentry.scan().then(state.reload))}
                >
                  立即扫描
                </Button>
                <ActionButton size="small" type="primary" action={add}>
                  添加目录…
                </ActionButton>
              </Flex>
            }
          >
            {dirs.length === 0 && (
              <EmptyState text="还没有监控任何目录">
                <Button onClick={() => navigate('/sentry/discover')}>看看本机有哪些</Button>
              </EmptyState>
            )}
            {dirs.map((dir) => (
              <DirRow key={dir.id} dir={dir} onChanged={state.reload} />
            ))}
          </Section>
          <Section>
            <StoredSwitch setting="sentryDirWatchEnabled" title="每小时自动扫描" note="关闭后仍可以手动扫描。" />
          </Section>
        </>
      )}
    </Loaded>
  );
}

function LatestSize({ dir: { latest, baseline } }: { dir: WatchedDir }) {
  if (!latest) return <span className="note">还没扫描过</span>;
  const growth = baseline && latest.status === 'complete' ? latest.sizeBytes - baseline.sizeBytes : 0;
  return (
    <>
      {latest.status !== 'complete' && <SampleTag status={latest.status} />}
      {growth !== 0 && (
        <span className="note">
          比一周前{growth > 0 ? '多' : '少'} {formatBytes(Math.abs(growth))}
        </span>
      )}
      {latest.status !== 'failed' && formatBytes(latest.sizeBytes)}
    </>
  );
}

function DirRow({ dir, onChanged }: { dir: WatchedDir; onChanged: () => Promise<void> }) {
  const [showsHistory, setShowsHistory] = useState(false);
  return (
    <Row title={dir.label} note={dir.displayPath}>
      <LatestSize dir={dir} />
      <Button size="small" onClick={() => setShowsHistory(true)}>
        历史
      </Button>
      <ActionSwitch
        label={`监控 ${dir.label}`}
        checked={dir.enabled}
        action={(on) => sentry.setEnabled(dir.id, on).then(onChanged)}
      />
      <ActionButton
        type="text"
        label="移除"
        icon={<DeleteOutlined />}
        confirm={{ title: `不再监控 ${dir.label}？`, content: '它的历史会被删除，目录本身不受影响。', okText: '移除' }}
        action={() => sentry.remove(dir.id).then(onChanged)}
      />
      {showsHistory && <HistoryDrawer dir={dir} onClose={() => setShowsHistory(false)} />}
    </Row>
  );
}
