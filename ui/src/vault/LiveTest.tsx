import { App } from 'antd';
import type { TestOutcome } from '../api';
import { ActionButton } from '../frame/ActionButton';

/** Asks a credential's service whether it accepts it, and shows the answer. */
export function LiveTestButton({ test }: { test: () => Promise<TestOutcome> }) {
  const { modal } = App.useApp();

  async function run() {
    const { ok, summary, latency_ms } = await test();
    modal[ok ? 'success' : 'warning']({
      centered: true,
      title: ok ? '测试通过' : '没能确认它可用',
      content: (
        <>
          {summary}
          {latency_ms > 0 && <div className="note">耗时 {latency_ms} ms</div>}
        </>
      ),
    });
  }

  return <ActionButton action={run}>测试凭据</ActionButton>;
}
