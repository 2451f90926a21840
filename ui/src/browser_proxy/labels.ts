import type { BrowserProxyMode, ProxyAction, SiteProxyStatus } from '../api';

export const MODES: { value: BrowserProxyMode; label: string; note: string }[] = [
  { value: 'system', label: '跟随系统', note: '系统设了代理就全部走它，没有就全部直连。' },
  { value: 'rules', label: '按规则', note: '先看单个网站的选择和你的规则，再看订阅，最后用默认去向。' },
  { value: 'global', label: '全部走代理', note: '没有可用的上游时一律拦下，不会改走直连。' },
  { value: 'direct', label: '全部直连', note: '不经任何代理。' },
];

export const ACTIONS: { value: ProxyAction; label: string }[] = [
  { value: 'proxy', label: '走代理' },
  { value: 'direct', label: '直连' },
];

export const actionLabel = (action: ProxyAction) => (action === 'proxy' ? '走代理' : '直连');

export const REASONS: Record<SiteProxyStatus['reason'], string> = {
  local: '本机或内网地址，始终直连',
  mode: '由代理模式决定',
  temp: '本次运行的临时选择',
  rule: '你的规则',
  subscription: '订阅的规则列表',
  service: 'AI 服务默认走代理',
  default: '没有规则命中，用默认去向',
};
