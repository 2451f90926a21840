import {
  ApiOutlined,
  BranchesOutlined,
  AuditOutlined,
  CommentOutlined,
  CompassOutlined,
  CloudServerOutlined,
  CloudSyncOutlined,
  DeploymentUnitOutlined,
  FileProtectOutlined,
  FileZipOutlined,
  FundViewOutlined,
  FolderOutlined,
  GlobalOutlined,
  KeyOutlined,
  MailOutlined,
  SafetyOutlined,
  SettingOutlined,
  ShareAltOutlined,
  ThunderboltOutlined,
} from '@ant-design/icons';
import { lazy } from 'react';

/** The main window's pages, in the sidebar's order. A feature adds its own here. */
export const PAGES = [
  { route: '/vault', label: '金库', icon: <KeyOutlined />, View: lazy(() => import('../vault/VaultPage')) },
  {
    route: '/capabilities',
    label: '能力',
    icon: <ThunderboltOutlined />,
    View: lazy(() => import('../capabilities/CapabilitiesPage')),
  },
  { route: '/audit', label: '审计', icon: <AuditOutlined />, View: lazy(() => import('../audit/AuditPage')) },
  { route: '/clients', label: 'AI 客户端', icon: <ApiOutlined />, View: lazy(() => import('../clients/ClientsPage')) },
  {
    route: '/passwords',
    label: '密码工具',
    icon: <SafetyOutlined />,
    View: lazy(() => import('../passwords/PasswordsPage')),
  },
  { route: '/chat', label: 'AI 对话', icon: <CommentOutlined />, View: lazy(() => import('../chat/ChatPage')) },
  {
    route: '/workspaces',
    label: '工作区',
    icon: <BranchesOutlined />,
    View: lazy(() => import('../workspaces/WorkspacesPage')),
  },
  { route: '/mail', label: '邮件', icon: <MailOutlined />, View: lazy(() => import('../mail/MailPage')) },
  {
    route: '/storage',
    label: '对象存储',
    icon: <CloudServerOutlined />,
    View: lazy(() => import('../storage/StoragePage')),
  },
  {
    route: '/browser',
    label: '浏览器',
    icon: <CompassOutlined />,
    View: lazy(() => import('../browser/BrowserPage')),
  },
  {
    route: '/browser-proxy',
    label: '浏览器代理',
    icon: <GlobalOutlined />,
    View: lazy(() => import('../browser_proxy/BrowserProxyPage')),
  },
  { route: '/mqtt', label: 'MQTT', icon: <DeploymentUnitOutlined />, View: lazy(() => import('../mqtt/MqttPage')) },
  { route: '/share', label: '加密分享', icon: <ShareAltOutlined />, View: lazy(() => import('../share/SharePage')) },
  {
    route: '/file-lock',
    label: '文件加密',
    icon: <FileProtectOutlined />,
    View: lazy(() => import('../file_lock/FileLockPage')),
  },
  {
    route: '/archive',
    label: '压缩解压',
    icon: <FileZipOutlined />,
    View: lazy(() => import('../archive/ArchivePage')),
  },
  {
    route: '/folder-lock',
    label: '加密文件夹',
    icon: <FolderOutlined />,
    View: lazy(() => import('../folder_lock/FolderLockPage')),
  },
  { route: '/sentry', label: '目录监控', icon: <FundViewOutlined />, View: lazy(() => import('../sentry/SentryPage')) },
  {
    route: '/backup',
    label: '备份与导入',
    icon: <CloudSyncOutlined />,
    View: lazy(() => import('../backup/BackupPage')),
  },
  {
    route: '/settings',
    label: '设置',
    icon: <SettingOutlined />,
    View: lazy(() => import('../settings/SettingsPage')),
  },
] as const;

export const pageAt = (route: string) => PAGES.find((page) => page.route === route) ?? PAGES[0];
