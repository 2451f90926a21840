import { Alert, Button, Descriptions, Flex, Input, Tag } from 'antd';
import { useState } from 'react';
import { browserProxy, errorMessage, type ExitStatus } from '../api';
import { useAction } from '../frame/hooks';
import { Section } from '../frame/Page';

/** Where the default environment's traffic to a page leaves for the internet. */
export function ExitProbe() {
  const [address, setAddress] = useState('');
  const [status, setStatus] = useState<ExitStatus>();
  const [error, setError] = useState<string>();
  const { busy, run } = useAction();

  const probe = (refresh: boolean) =>
    run(() =>
      browserProxy.exitStatus('default', address.trim(), refresh).then(
        (found) => {
          setStatus(found);
          setError(undefined);
        },
        (failure: unknown) => setError(errorMessage(failure)),
      ),
    );

  return (
    <Section title="出口探测">
      <div className="note">
        沿着这个网页会走的线路发两个小请求，看看出口的 IP 和所在地。不填网页时按规则模式无法判断。
      </div>
      <Flex gap={8}>
        <Input
          aria-label="探测用的网页地址"
          value={address}
          placeholder="https://www.example.com/"
          onChange={(event) => setAddress(event.target.value)}
          onPressEnter={() => probe(false)}
        />
        <Button loading={busy} onClick={() => probe(false)}>
          探测
        </Button>
        <Button disabled={!status} loading={busy} onClick={() => probe(true)}>
          重新探测
        </Button>
      </Flex>
      {error && <Alert type="error" showIcon title={error} />}
      {status && <ExitView status={status} />}
    </Section>
  );
}

const VIA: Record<ExitStatus['via'], string> = {
  direct: '直连',
  proxy: '上游代理',
  blocked: '被拦下：没有可用的出口',
  rules: '按规则，每个网站可能不同：填一个网页再探测',
};

function ExitView({ status }: { status: ExitStatus }) {
  const { location } = status;
  return (
    <Descriptions size="small" column={1} bordered>
      <Descriptions.Item label="线路">
        {VIA[status.via]}
        {status.upstream && ` ${status.upstream}`}
        {status.fell_back && <Tag color="orange">上游不可用，改走直连</Tag>}
      </Descriptions.Item>
      {status.error && <Descriptions.Item label="结果">{status.error}</Descriptions.Item>}
      {location && (
        <>
          <Descriptions.Item label="出口 IP">{location.ip}</Descriptions.Item>
          <Descriptions.Item label="位置">
            {[location.country, location.region, location.city].filter(Boolean).join(' · ') || '未知'}
          </Descriptions.Item>
          <Descriptions.Item label="网络">
            {[location.asn, location.isp].filter(Boolean).join(' ') || '未知'}
            {location.datacenter && <Tag>机房 / 云服务器</Tag>}
          </Descriptions.Item>
          <Descriptions.Item label="耗时">{location.latency_ms} ms</Descriptions.Item>
        </>
      )}
      {status.via !== 'rules' && status.via !== 'blocked' && (
        <Descriptions.Item label="结果时间">
          {status.age_secs === 0 ? '刚刚' : `${status.age_secs} 秒前`}
        </Descriptions.Item>
      )}
    </Descriptions>
  );
}
