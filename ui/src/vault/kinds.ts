import type { CredentialKind } from '../api';

export interface Field {
  /** The member of the stored JSON value; "macos.team_id" lies in a part. */
  path: string;
  label: string;
  input?: 'secret' | 'list' | 'lines' | 'port' | 'switch' | 'time' | { value: string; label: string }[];
  required?: boolean;
  /** The person chooses this secret, so a random one is offered. */
  generated?: boolean;
  /** The field holds a certificate file in Base64, which the person may pick. */
  certificate?: boolean;
  placeholder?: string;
  initial?: unknown;
}

export interface Kind {
  label: string;
  /**
   * How the value is stored, which decides how it is edited:
   * - plain: the one field's text; left blank, it is kept
   * - merged: JSON; the program shows all but its secrets and keeps those that are left blank
   * - replaced: JSON that the program doesn't show, so it can only be entered anew
   */
  storage: 'plain' | 'merged' | 'replaced';
  fields: Field[];
  /** Nested objects that a value may leave out, by member name. */
  parts?: Record<string, string>;
}

/** The path by which the program addresses a whole value. */
export const WHOLE_VALUE = '*';

/** Stands in the empty input of a secret that is stored. */
export const KEPT = '已保存，留空则不变';

function plain(label: string, fieldLabel: string, placeholder?: string): Kind {
  return {
    label,
    storage: 'plain',
    fields: [{ path: WHOLE_VALUE, label: fieldLabel, input: 'secret', required: true, placeholder }],
  };
}

const note: Field = { path: 'note', label: '加密备注', input: 'lines' };

export const KINDS: Record<CredentialKind, Kind> = {
  github_token: plain('GitHub 令牌', '访问令牌', 'ghp_… 或 github_pat_…'),
  gitee_token: plain('Gitee 令牌', '私人令牌'),
  gitcode_token: plain('GitCode 令牌', '访问令牌'),
  gitlab_token: {
    label: 'GitLab 令牌',
    storage: 'merged',
    fields: [
      { path: 'token', label: '访问令牌', input: 'secret', required: true, placeholder: 'glpat-…' },
      { path: 'base_url', label: '实例地址', placeholder: '留空即 https://gitlab.com' },
    ],
  },
  http_api: plain('HTTP API 密钥', 'API 密钥'),
  // Its fields are the person's own: see HttpAuthFields.
  http_auth: { label: '多字段 HTTP 认证', storage: 'merged', fields: [] },
  generic_password: {
    label: '通用密码',
    storage: 'merged',
    fields: [
      { path: 'password', label: '密码', input: 'secret', required: true, generated: true },
      { path: 'url', label: '网址', placeholder: 'https://example.com/login' },
      { path: 'urls', label: '其他网址', input: 'list' },
      { path: 'totp_secret', label: '两步验证密钥', input: 'secret', placeholder: 'Base32 密钥或 otpauth:// 地址' },
      { ...note, path: 'notes', label: '说明（加密保存，但 AI 列出密码时可以读到）' },
    ],
  },
  s3_compatible: {
    label: 'S3 兼容存储',
    storage: 'merged',
    fields: [
      { path: 'endpoint', label: '服务地址', required: true, placeholder: 'https://s3.example.com' },
      { path: 'region', label: '区域', placeholder: '留空即 auto' },
      { path: 'access_key_id', label: 'Access Key ID', required: true },
      { path: 'secret_access_key', label: 'Secret Access Key', input: 'secret', required: true },
      { path: 'default_bucket', label: '默认存储桶' },
      { path: 'public_base_url', label: '公开访问地址' },
      {
        path: 'url_style',
        label: '寻址方式',
        initial: 'path',
        input: [
          { value: 'path', label: '路径（host/bucket）' },
          { value: 'virtual', label: '虚拟主机（bucket.host）' },
        ],
      },
    ],
  },
  code_signing: {
    label: '代码签名',
    storage: 'merged',
    parts: { windows: 'Windows 签名', macos: 'macOS 签名' },
    fields: [
      { path: 'profile', label: '配置名称', required: true },
      note,
      { path: 'windows.provider', label: '签名服务', required: true, initial: 'evsign' },
      { path: 'windows.digicert_type', label: '证书类型' },
      { path: 'windows.license_uuid', label: '许可证密钥', input: 'secret' },
      { path: 'windows.sign_password', label: '签名密码', input: 'secret' },
      { path: 'windows.cli_url', label: '签名客户端下载地址' },
      { path: 'macos.provider', label: '签名服务', required: true, initial: 'apple-developer-id' },
      { path: 'macos.signing_identity', label: '证书名称', placeholder: 'Developer ID Application: …' },
      { path: 'macos.team_id', label: '团队 ID' },
      { path: 'macos.apple_id', label: 'Apple ID' },
      { path: 'macos.app_specific_password', label: 'App 专用密码', input: 'secret' },
      { path: 'macos.p12_password', label: '证书密码', input: 'secret' },
      { path: 'macos.p12_base64', label: '证书（.p12，Base64）', input: 'secret', certificate: true },
      { path: 'macos.cert_source', label: '证书来源' },
    ],
  },
  maven_central: {
    label: 'Maven Central',
    storage: 'replaced',
    fields: [
      { path: 'namespace', label: '命名空间', placeholder: 'io.github.example' },
      { path: 'portal_username', label: 'Portal 令牌用户名', required: true },
      { path: 'portal_password', label: 'Portal 令牌密码', input: 'secret', required: true },
      { path: 'gpg_key_id', label: 'GPG 密钥 ID' },
      { path: 'gpg_passphrase', label: 'GPG 口令', input: 'secret' },
      { path: 'gpg_private_key_base64', label: 'GPG 私钥（Base64）', input: 'secret' },
      note,
    ],
  },
  cargo_registry: {
    label: 'crates.io 令牌',
    storage: 'replaced',
    fields: [
      { path: 'token', label: 'API 令牌', input: 'secret', required: true },
      { path: 'allowed_crates', label: '只允许发布这些 crate', input: 'list', placeholder: '留空即不限制' },
      note,
    ],
  },
  mqtt_broker: {
    label: 'MQTT Broker',
    storage: 'merged',
    fields: [
      { path: 'host', label: '主机', required: true },
      { path: 'port', label: '端口', input: 'port', placeholder: '1883，TLS 为 8883' },
      { path: 'username', label: '用户名' },
      { path: 'password', label: '密码', input: 'secret' },
      { path: 'client_id', label: '客户端 ID' },
      { path: 'tls', label: '使用 TLS', input: 'switch' },
      { path: 'allow_publish_topics', label: '允许发布的主题', input: 'list' },
      note,
    ],
  },
  mail_authcode: plain('邮箱授权码', '授权码'),
  mail_oauth: {
    label: '邮箱 OAuth',
    storage: 'replaced',
    fields: [
      {
        path: 'provider',
        label: '服务商',
        required: true,
        initial: 'microsoft',
        input: [{ value: 'microsoft', label: 'Microsoft' }],
      },
      { path: 'email', label: '邮箱地址' },
      { path: 'refresh_token', label: 'Refresh Token', input: 'secret', required: true },
      { path: 'access_token', label: 'Access Token', input: 'secret', required: true },
      { path: 'expires_at', label: 'Access Token 到期时间', input: 'time', required: true },
    ],
  },
  custom: {
    label: '自定义',
    storage: 'plain',
    // Often a key file, whose line ends a one-line input would drop.
    fields: [{ path: WHOLE_VALUE, label: '内容', input: 'lines', required: true }],
  },
};

export const KIND_OPTIONS = Object.entries(KINDS).map(([value, { label }]) => ({ value, label }));

/** The part in which a field lies, if any. */
export const partOf = (field: Field) => (field.path.includes('.') ? field.path.split('.')[0] : undefined);
