import {
  AppstoreAddOutlined,
  CheckOutlined,
  DownOutlined,
  EyeInvisibleOutlined,
  PlusOutlined,
  SafetyOutlined,
  SettingOutlined,
} from '@ant-design/icons';
import { Button, Dropdown, type MenuProps } from 'antd';
import { useState } from 'react';
import { browser, browserEnvs, type BrowserEnv, type TabsSnapshot } from '../api';
import type { Query } from '../frame/hooks';
import { useAction } from '../frame/hooks';
import { useCover } from '../frame/cover';
import { EnvManager } from './EnvManager';
import { ExtensionManager } from './ExtensionManager';
import { FingerprintCheck } from './FingerprintCheck';
import { DEFAULT_ENV_NAME, envName } from './titles';

const TEMP_COLOR = '#8c8c8c';

/** The main window's choice of environment: the default one, the saved ones and the temporary ones of this run. */
export function EnvSwitcher({ snapshot, envs }: { snapshot: TabsSnapshot; envs: Query<BrowserEnv[]> }) {
  const { run } = useAction();
  const [open, setOpen] = useState(false);
  const [managing, setManaging] = useState(false);
  const [managingExtensions, setManagingExtensions] = useState(false);
  const [checking, setChecking] = useState(false);
  useCover(open);
  const current = snapshot.current_env;
  const saved = envs.data ?? [];

  const choice = (id: string, label: string, color?: string) => ({
    key: `env:${id}`,
    label,
    icon: id === current ? <CheckOutlined /> : <span className="env-dot" style={{ background: color }} />,
    onClick: () => run(() => browserEnvs.switchTo(id)),
  });

  const items: MenuProps['items'] = [
    {
      type: 'group',
      label: '浏览环境',
      children: [
        choice('default', DEFAULT_ENV_NAME, 'var(--ant-color-primary)'),
        ...saved.map((env) =>
          choice(env.id, env.group_name ? `${env.name}（${env.group_name}）` : env.name, env.color),
        ),
      ],
    },
    ...(snapshot.temp_envs.length
      ? [
          {
            type: 'group' as const,
            label: '临时环境：关掉后什么都不留',
            children: snapshot.temp_envs.flatMap((env) => [
              choice(env.id, env.name, TEMP_COLOR),
              {
                key: `close:${env.id}`,
                label: `关闭${env.name}`,
                danger: true,
                onClick: () => run(() => browserEnvs.closeTemp(env.id)),
              },
            ]),
          },
        ]
      : []),
    { type: 'divider' },
    {
      key: 'temp',
      icon: <PlusOutlined />,
      label: '新建临时环境',
      onClick: () => run(() => browserEnvs.openTemp()),
    },
    {
      key: 'incognito',
      icon: <EyeInvisibleOutlined />,
      label: snapshot.incognito ? '退出无痕模式' : '无痕模式',
      // Private mode belongs to the default environment alone.
      disabled: current !== 'default',
      onClick: () => run(() => browser.setIncognito(!snapshot.incognito)),
    },
    {
      key: 'manage',
      icon: <SettingOutlined />,
      label: '管理浏览环境…',
      onClick: () => setManaging(true),
    },
    // Extensions
    {
      key: 'extensions',
      icon: <AppstoreAddOutlined />,
      label: '管理扩展…',
      onClick: () => setManagingExtensions(true),
    },
    // Identity: what the active tab's page really shows.
    {
      key: 'inspect',
      icon: <SafetyOutlined />,
      label: '指纹自检（当前网页）',
      onClick: () => setChecking(true),
    },
  ];

  const shown = envName(current, snapshot, saved) + (current === 'default' && snapshot.incognito ? '（无痕）' : '');
  const color = current === 'default' ? undefined : (saved.find((env) => env.id === current)?.color ?? TEMP_COLOR);
  return (
    <>
      <Dropdown
        trigger={['click']}
        open={open}
        onOpenChange={(next) => {
          setOpen(next);
          if (next) void envs.reload();
        }}
        menu={{ items, onClick: () => setOpen(false) }}
      >
        <Button className="env-switcher" aria-label="浏览环境" title={shown}>
          {color && <span className="env-dot" style={{ background: color }} />}
          <span className="env-name">{shown}</span>
          <DownOutlined />
        </Button>
      </Dropdown>
      {managing && <EnvManager envs={envs} onClose={() => setManaging(false)} />}
      {managingExtensions && <ExtensionManager envs={envs} onClose={() => setManagingExtensions(false)} />}
      {checking && <FingerprintCheck onClose={() => setChecking(false)} />}
    </>
  );
}
