import { Page, PageTabs } from '../frame/Page';
import { Aliases } from './Aliases';
import { Brokers } from './Brokers';
import { History } from './History';
import { LatestValues } from './LatestValues';
import { Retention } from './Retention';
import { Subscriptions } from './Subscriptions';

export default function MqttPage() {
  return (
    <Page
      title="MQTT"
      subtitle="常驻订阅把设备消息缓存在本地，AI 工具只读缓存；broker 的账号密码保存在 mqtt_broker 凭据里。"
    >
      <PageTabs
        items={[
          { key: 'brokers', label: '连接', children: <Brokers /> },
          { key: 'subscriptions', label: '订阅', children: <Subscriptions /> },
          { key: 'aliases', label: '设备别名', children: <Aliases /> },
          { key: 'latest', label: '最新值', children: <LatestValues /> },
          { key: 'history', label: '历史', children: <History /> },
          { key: 'retention', label: '历史清理', children: <Retention /> },
        ]}
      />
    </Page>
  );
}
