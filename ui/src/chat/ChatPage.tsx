import { Page, PageTabs } from '../frame/Page';
import { Chat } from './Chat';
import { Classify } from './Classify';
import { Profiles } from './Profiles';

export default function ChatPage() {
  return (
    <Page title="AI 对话" subtitle="用你自己的模型服务聊天；密钥加密保存在金库里，只在发请求时解开">
      <PageTabs
        items={[
          { key: 'chat', label: '对话', children: <Chat /> },
          { key: 'profiles', label: '模型服务', children: <Profiles /> },
          { key: 'classify', label: '整理网站密码', children: <Classify /> },
        ]}
      />
    </Page>
  );
}
