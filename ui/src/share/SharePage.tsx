import { Page, PageTabs } from '../frame/Page';
import { Contacts } from './Contacts';
import { CreatePack } from './CreatePack';
import { OpenPack } from './OpenPack';
import { SentPacks } from './SentPacks';

export default function SharePage() {
  return (
    <Page
      title="加密分享"
      subtitle="把文件打成加密分享包发给别人：对方凭口令打开，装了 Tavik 的收件人用自己的收件人码免口令打开。"
    >
      <PageTabs
        items={[
          { key: 'create', label: '打包', children: <CreatePack /> },
          { key: 'open', label: '打开分享包', children: <OpenPack /> },
          { key: 'sent', label: '发件记录', children: <SentPacks /> },
          { key: 'contacts', label: '通讯录与我的收件人码', children: <Contacts /> },
        ]}
      />
    </Page>
  );
}
