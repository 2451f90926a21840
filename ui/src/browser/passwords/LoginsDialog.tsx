import { Button, Input, List, Modal, Tag } from 'antd';
import { useEffect, useState } from 'react';
import { browserPasswords, type SearchedCredential, type TabInfo } from '../../api';
import { useAction } from '../../frame/hooks';
import { Covering } from '../../frame/cover';

/** Every stored login, this site's first: another one may be filled here, and remembered for this site. */
export function OtherLoginsDialog({ tab, onClose }: { tab: TabInfo; onClose: () => void }) {
  const { run } = useAction();
  const [query, setQuery] = useState('');
  const [found, setFound] = useState<SearchedCredential[]>([]);
  useEffect(() => {
    run(() => browserPasswords.search(tab.url, query).then(setFound));
  }, [query, tab.url]);
  const fill = (login: SearchedCredential) =>
    run(async () => {
      await browserPasswords.fillSelected({
        cred_id: login.id,
        tab_id: tab.id,
        page_url: tab.url,
        field: 'all',
        allow_other_site: !login.matched,
        associate: !login.matched,
      });
      onClose();
    });
  return (
    <Covering>
      <Modal open title="填充其他账号" footer={null} onCancel={onClose}>
        <Input.Search aria-label="搜索账号" placeholder="名称、账号、网址或标签" onSearch={setQuery} allowClear />
        <List
          dataSource={found}
          renderItem={(login) => (
            <List.Item
              actions={[
                <Button key="fill" onClick={() => fill(login)}>
                  填充
                </Button>,
              ]}
            >
              <List.Item.Meta
                title={
                  <>
                    {login.name} {login.matched && <Tag color="green">本站</Tag>}
                  </>
                }
                description={[login.account, login.urls[0]].filter(Boolean).join(' · ')}
              />
            </List.Item>
          )}
        />
        {found.some((login) => !login.matched) && (
          <p className="note">填充别的网站的账号后，这个网站会记进那个账号，下次直接出现在列表里。</p>
        )}
      </Modal>
    </Covering>
  );
}

/** The sites on which no login is offered for saving. */
export function NeverSaveDialog({ onClose }: { onClose: () => void }) {
  const { run } = useAction();
  const [sites, setSites] = useState<string[]>([]);
  const reload = () => run(() => browserPasswords.neverList().then(setSites));
  useEffect(() => void reload(), []);
  return (
    <Covering>
      <Modal open title="不保存密码的网站" footer={null} onCancel={onClose}>
        <List
          locale={{ emptyText: '没有网站' }}
          dataSource={sites}
          renderItem={(site) => (
            <List.Item
              actions={[
                <Button key="remove" onClick={() => run(() => browserPasswords.neverRemove(site).then(reload))}>
                  移除
                </Button>,
              ]}
            >
              {site}
            </List.Item>
          )}
        />
      </Modal>
    </Covering>
  );
}
