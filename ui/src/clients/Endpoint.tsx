import { Alert, Badge } from 'antd';
import { useState } from 'react';
import { endpoint, type ProbeResult } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useInterval, useQuery } from '../frame/hooks';
import { Loaded, Row, Section } from '../frame/Page';

export function Endpoint() {
  const info = useQuery(endpoint.info);
  const [probe, setProbe] = useState<ProbeResult>();
  useInterval(info.reload, 5000);

  return (
    <Section>
      <Loaded query={info}>
        {({ running, url, restarts, lastError }) => (
          <Row
            title={
              <Badge status={running ? 'success' : 'error'} text={running ? 'MCP 服务运行中' : 'MCP 服务未运行'} />
            }
            note={[url, restarts > 0 && `已重启 ${restarts} 次`, lastError].filter(Boolean).join(' · ')}
          >
            <ActionButton action={async () => setProbe(await endpoint.probe())}>测试连接</ActionButton>
          </Row>
        )}
      </Loaded>
      {probe && (
        <Alert
          showIcon
          type={probe.ok ? 'success' : 'error'}
          title={probe.ok ? `连接正常：${probe.toolCount} 个工具，耗时 ${probe.latencyMs} ms` : probe.error}
        />
      )}
    </Section>
  );
}
