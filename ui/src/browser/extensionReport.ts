import type { ExtFinding, ExtRiskLevel, ExtSeverity, ExtSignature, ExtSource } from '../api';

/** What each finding of the risk report means to a person; `{}` is the finding's detail. */
const FINDING_TEXTS: Record<string, string> = {
  'sig.store': '商店的签名已验证',
  'sig.verified': '开发者签名已验证',
  'sig.unverified': '签名没有验证过',
  'sig.none': '没有签名（本地 ZIP 或文件夹）',
  'perm.blocked': '危险权限：{}',
  'perm.high': '高风险权限：{}',
  'perm.medium': '敏感权限：{}',
  'perm.low': '一般权限：{}',
  'perm.optional': '可以再申请的敏感权限：{}',
  'host.all': '能读取和修改所有网站',
  'host.some': '能读取和修改 {} 个网站',
  'host.file': '能读取本机文件',
  'host.optional_all': '可以再申请所有网站',
  'cookies.all': '能读取所有网站的 Cookie',
  'connect.all': '任何网站都能和它通信',
  mv2: '旧版清单（Manifest V2）',
  'csp.eval': '安全策略允许 eval',
  'csp.remote': '安全策略允许加载远程脚本',
  'update.custom': '从商店以外的地方更新：{}',
  'file.binary': '包里有可执行文件',
  'code.miner': '脚本里有挖矿代码',
  'code.remote': '脚本会加载远程代码',
  'code.packed': '脚本经过 eval 打包',
  'code.obfuscated': '脚本经过混淆',
  'code.password': '脚本会接触密码框',
  'code.clipboard': '脚本会读取剪贴板',
  'code.eval': '脚本会调用 eval',
  'code.cookie': '脚本会读取网页的 Cookie',
  'code.keys': '脚本会监听按键',
};

export function findingText(finding: ExtFinding): string {
  const text = FINDING_TEXTS[finding.code] ?? finding.code;
  return text.includes('{}') ? text.replace('{}', finding.detail ?? '') : text;
}

export const LEVEL_LABELS: Record<ExtRiskLevel, { text: string; color: string }> = {
  low: { text: '低风险', color: 'green' },
  medium: { text: '中风险', color: 'gold' },
  high: { text: '高风险', color: 'red' },
  blocked: { text: '已拦截', color: 'magenta' },
};

export const SEVERITY_LABELS: Record<ExtSeverity, { text: string; color: string }> = {
  info: { text: '提示', color: 'default' },
  low: { text: '低', color: 'blue' },
  medium: { text: '中', color: 'gold' },
  high: { text: '高', color: 'red' },
  critical: { text: '严重', color: 'magenta' },
};

export const SOURCE_LABELS: Record<ExtSource, string> = {
  chrome_store: 'Chrome 应用商店',
  edge_store: 'Edge 加载项',
  crx_file: 'CRX 文件',
  zip_file: 'ZIP 文件',
  folder: '文件夹',
};

export const SIGNATURE_LABELS: Record<ExtSignature, string> = {
  verified: '签名已验证',
  unverified: '签名未验证',
  none: '无签名',
};
