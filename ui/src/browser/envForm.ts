import type { BrowserEnv, BrowserEnvInput, EnvSettings, Fingerprint } from '../api';

const DEFAULT_COLOR = '#1677ff';
export const ENV_COLORS = [DEFAULT_COLOR, '#52c41a', '#fa8c16', '#eb2f96', '#722ed1', '#13c2c2', '#f5222d', '#8c8c8c'];

/** The settings form's fields: the fingerprint's keys are fields of their own, and a password is only typed. */
export interface EnvFormValues extends Omit<EnvSettings, 'proxy_port' | 'fingerprint'> {
  proxy_port: number | null;
  /** Typed anew; left empty keeps what is stored. */
  proxy_pass?: string;
  forget_pass: boolean;
  preset: 'win' | 'mac';
  lang: string;
  tz: string;
  hw: number | null;
  webrtc: 'block' | 'allow';
  noise: 'noise' | 'off';
}

export function formOf(env: BrowserEnv | undefined): EnvFormValues {
  const fingerprint: Fingerprint = env?.fingerprint && typeof env.fingerprint === 'object' ? env.fingerprint : {};
  return {
    name: env?.name ?? '',
    color: env?.color ?? DEFAULT_COLOR,
    group_name: env?.group_name ?? '',
    net_mode: env?.net_mode ?? 'rules',
    proxy_kind: env?.proxy_kind ?? 'socks5',
    proxy_host: env?.proxy_host ?? '',
    proxy_port: env?.proxy_port || null,
    proxy_user: env?.proxy_user ?? '',
    forget_pass: false,
    on_fail: env?.on_fail ?? 'block',
    preset: fingerprint.preset === 'mac' ? 'mac' : 'win',
    lang: fingerprint.lang ?? '',
    tz: fingerprint.tz ?? '',
    hw: fingerprint.hw ?? null,
    webrtc: fingerprint.webrtc === 'allow' ? 'allow' : 'block',
    noise: fingerprint.noise === 'off' ? 'off' : 'noise',
    start_url: env?.start_url ?? '',
    note: env?.note ?? '',
  };
}

/**
 * What `browser_env_save` receives. Keys of the stored fingerprint that this form doesn't know are kept, and an
 * automatic language, time zone or core count is left out rather than written empty.
 */
export function inputOf(values: EnvFormValues, env: BrowserEnv | undefined): BrowserEnvInput {
  const fingerprint: Fingerprint & Record<string, unknown> = {
    ...(env?.fingerprint && typeof env.fingerprint === 'object' && !Array.isArray(env.fingerprint)
      ? env.fingerprint
      : {}),
    preset: values.preset,
    webrtc: values.webrtc,
    noise: values.noise,
  };
  const optional = { lang: values.lang.trim(), tz: values.tz.trim(), hw: values.hw ?? '' } as const;
  for (const [key, value] of Object.entries(optional)) {
    if (value === '') delete fingerprint[key];
    else fingerprint[key] = value;
  }
  const typed = values.proxy_pass ?? '';
  return {
    name: values.name,
    color: values.color,
    group_name: values.group_name,
    net_mode: values.net_mode,
    proxy_kind: values.proxy_kind,
    proxy_host: values.proxy_host.trim(),
    proxy_port: values.proxy_port ?? 0,
    proxy_user: values.proxy_user,
    ...(values.forget_pass ? { proxy_pass: '' } : typed ? { proxy_pass: typed } : {}),
    on_fail: values.on_fail,
    fingerprint,
    start_url: values.start_url.trim(),
    note: values.note,
  };
}
