import { CameraOutlined, CodeOutlined, EllipsisOutlined, SafetyOutlined } from '@ant-design/icons';
import { Button, Dropdown, Tooltip, type MenuProps } from 'antd';
import { useState } from 'react';
import { pageFeatures, type TabInfo } from '../api';
import { useAction, useEvent, useQuery } from '../frame/hooks';
import { ViewDialog } from '../frame/ViewDialog';
import { Covering, useCover } from '../frame/cover';
import { SitePermissions } from './SitePermissions';
import { zoomHost } from './zoom';

/** The zoom of the page shown, where it isn't 100 %, with its reset; and the tools for the page. */
export function PageTools({ active, envName }: { active: TabInfo | undefined; envName: string }) {
  const { run } = useAction();
  const listed = useQuery(pageFeatures.zoomList);
  const [zoom, setZoom] = useState<Record<string, number>>();
  useEvent('browser://zoom', setZoom);
  const [open, setOpen] = useState(false);
  const [permissions, setPermissions] = useState(false);
  const [shot, setShot] = useState<string>();
  useCover(open);

  const live = active !== undefined && !active.blank && active.crashed === null;
  const factor = live ? ((zoom ?? listed.data ?? {})[zoomHost(active.url)] ?? 1) : 1;
  const items: MenuProps['items'] = [
    {
      key: 'snapshot',
      icon: <CameraOutlined />,
      label: '网页截图',
      disabled: !live,
      onClick: () => run(() => pageFeatures.snapshot().then(setShot)),
    },
    {
      key: 'devtools',
      icon: <CodeOutlined />,
      label: '开发者工具',
      disabled: !live,
      onClick: () => run(() => pageFeatures.openDevtools()),
    },
    {
      key: 'permissions',
      icon: <SafetyOutlined />,
      label: '网站权限…',
      onClick: () => setPermissions(true),
    },
  ];
  return (
    <span className="page-tools">
      {Math.abs(factor - 1) > 0.001 && (
        <Tooltip title="恢复到 100%">
          <Button size="small" className="zoom-badge" onClick={() => run(() => pageFeatures.zoomReset())}>
            {Math.round(factor * 100)}%
          </Button>
        </Tooltip>
      )}
      <Dropdown trigger={['click']} open={open} onOpenChange={setOpen} menu={{ items, onClick: () => setOpen(false) }}>
        <Button type="text" icon={<EllipsisOutlined />} aria-label="网页工具" />
      </Dropdown>
      {permissions && <SitePermissions envName={envName} onClose={() => setPermissions(false)} />}
      {shot && (
        <Covering>
          <ViewDialog
            title="网页截图"
            width={760}
            onClose={() => setShot(undefined)}
            extra={
              <Button href={shot} download="网页截图.png">
                保存
              </Button>
            }
          >
            <img className="page-snapshot" src={shot} alt="网页截图" />
          </ViewDialog>
        </Covering>
      )}
    </span>
  );
}
