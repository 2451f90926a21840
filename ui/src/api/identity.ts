import { invoke } from './bridge';
import type { Fingerprint } from './browser';

/** What an environment's pages show the sites they visit, and what this engine can't show as asked. */
export interface FpPreview {
  system: 'Windows' | 'macOS';
  /** The Chrome version that the user agent names; null, since this engine claims none. */
  chrome_major: number | null;
  user_agent: string;
  platform: 'Win32' | 'MacIntel';
  /** Null: the engine's own language. */
  lang: string | null;
  /** Null: the machine's zone. */
  timezone: string | null;
  cores: number;
  /** 0: pages are told no memory size. */
  memory_gb: number;
  noise: boolean;
  webrtc_block: boolean;
  seed_code: string | null;
  /** The engine and its version. */
  engine: string;
  /** One sentence for each thing that the engine shows otherwise than the settings ask. */
  limits: string[];
}

export const fingerprints = {
  /** The settings as the form holds them, before they are saved. */
  preview: (fingerprint: Fingerprint, envId: string | null) =>
    invoke<FpPreview>('browser_env_fp_preview', { fingerprint, envId, hostUa: navigator.userAgent }),
};

/** What the active tab's page shows of itself to any site. */
export interface FpInspection {
  url: string;
  user_agent: string;
  platform: string;
  language: string;
  languages: string[];
  timezone: string | null;
  timezone_offset: number;
  cores: number | null;
  memory_gb: number | null;
  webdriver: boolean;
  webrtc: boolean;
  screen: { width: number; height: number; pixel_ratio: number };
}

export const fingerprintCheck = {
  /** Runs in the calling window's active tab. */
  inspect: () => invoke<FpInspection>('browser_fp_inspect'),
};
