import { List, Select } from 'antd';
import { pageFeatures, PERMISSION_NAMES, type SetItem, type SiteSetting } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useAction, useQuery } from '../frame/hooks';
import { EmptyState, Loaded } from '../frame/Page';
import { ViewDialog } from '../frame/ViewDialog';
import { Covering } from '../frame/cover';
import { PageWords } from './PageWords';

/** What the sites of this window's environment were allowed or refused for good, and taking it back. */
export function SitePermissions({ envName, onClose }: { envName: string; onClose: () => void }) {
  const settings = useQuery(pageFeatures.sitePermissions);
  const { run } = useAction();
  const change = (item: SiteSetting, state: SetItem['state']) =>
    run(() => pageFeatures.setSitePermissions([{ origin: item.origin, kind: item.kind, state }]).then(settings.reload));
  return (
    <Covering>
      <ViewDialog
        title={`网站权限：${envName}`}
        width={620}
        onClose={onClose}
        extra={
          settings.data?.items.length ? (
            <ActionButton
              danger
              confirm={{ title: '让这个环境的所有网站下次重新询问？', okText: '改回询问' }}
              action={() =>
                pageFeatures
                  .setSitePermissions(
                    settings.data!.items.map((item) => ({ origin: item.origin, kind: item.kind, state: 'default' })),
                  )
                  .then(settings.reload)
              }
            >
              全部改回询问
            </ActionButton>
          ) : null
        }
      >
        <div className="note">
          你在提示条上选了“允许”或“拒绝”的网站记在这里，只对这个环境有效。改回“询问”后，网站下次会再问。
        </div>
        <Loaded query={settings}>
          {({ items }) =>
            items.length ? (
              <List
                size="small"
                dataSource={items}
                renderItem={(item) => (
                  <List.Item
                    actions={[
                      <Select
                        key="state"
                        size="small"
                        aria-label={`${item.host} 的${PERMISSION_NAMES[item.kind] ?? item.kind}`}
                        value={item.allowed ? 'allow' : 'deny'}
                        style={{ width: 96 }}
                        options={[
                          { value: 'allow', label: '允许' },
                          { value: 'deny', label: '拒绝' },
                          { value: 'default', label: '询问' },
                        ]}
                        onChange={(state: SetItem['state']) => change(item, state)}
                      />,
                    ]}
                  >
                    <div>
                      <div>
                        <PageWords text={item.host} />
                      </div>
                      <div className="note">
                        {PERMISSION_NAMES[item.kind] ?? item.kind} · {item.origin}
                      </div>
                    </div>
                  </List.Item>
                )}
              />
            ) : (
              <EmptyState text="这个环境还没有记住任何网站的权限" />
            )
          }
        </Loaded>
      </ViewDialog>
    </Covering>
  );
}
