import { Segmented } from 'antd';
import { pageFeatures, type TrackingLevel } from '../api';
import { ActionSwitch } from '../frame/ActionButton';
import { useAction, useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Row, Section } from '../frame/Page';
import { BrowserDownloadSettings } from './BrowserDownloadSettings';

const LEVELS: { value: TrackingLevel; label: string }[] = [
  { value: 'none', label: '关闭' },
  { value: 'basic', label: '基本' },
  { value: 'balanced', label: '平衡' },
  { value: 'strict', label: '严格' },
];

/** The built-in browser's page settings: tracking prevention, form autofill, the zoom kept per site, and downloads. */
export function BrowserSettings() {
  return (
    <>
      <Section title="隐私">
        <TrackingPrevention />
        <FormAutofill />
      </Section>
      <Section title="网页缩放">
        <ZoomList />
      </Section>
      <Section title="下载">
        <BrowserDownloadSettings />
      </Section>
    </>
  );
}

function TrackingPrevention() {
  const level = useQuery(pageFeatures.trackingPrevention);
  const { run } = useAction();
  return (
    <Row
      title="跟踪防护"
      note={
        level.error ??
        '内置浏览器的引擎只有一个开关：选“关闭”就不拦，基本、平衡和严格三档都同样打开它的智能防跟踪（限制第三方 Cookie 和跨站跟踪）。'
      }
    >
      <Segmented
        aria-label="跟踪防护"
        options={LEVELS}
        value={level.data ?? 'balanced'}
        onChange={(value) => run(() => pageFeatures.setTrackingPrevention(value).then(level.reload))}
      />
    </Row>
  );
}

function FormAutofill() {
  const on = useQuery(pageFeatures.formAutofill);
  return (
    <Row
      title="表单自动填充"
      note={
        on.error ??
        '内置浏览器的引擎自己不记、也不填网页表单；这个开关只管 Tavik 自己的填充（右键菜单和填充条里的账号）。'
      }
    >
      <ActionSwitch
        label="表单自动填充"
        checked={on.data ?? true}
        action={(next) => pageFeatures.setFormAutofill(next).then(on.reload)}
      />
    </Row>
  );
}

function ZoomList() {
  const zoom = useQuery(pageFeatures.zoomList);
  return (
    <Loaded query={zoom}>
      {(hosts) => {
        const zoomed = Object.entries(hosts).filter(([, factor]) => Math.abs(factor - 1) > 0.001);
        if (!zoomed.length)
          return <EmptyState text="没有单独缩放过的网站。在网页里按 Ctrl 加 +、- 或滚轮缩放，按 Ctrl+0 恢复。" />;
        return zoomed.map(([host, factor]) => (
          <Row key={host} title={host} note="在这个网站上按 Ctrl+0，或点地址栏旁的百分比，恢复到 100%。">
            {Math.round(factor * 100)}%
          </Row>
        ));
      }}
    </Loaded>
  );
}
