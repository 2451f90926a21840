import { StyleProvider } from '@ant-design/cssinjs';
import { App, ConfigProvider, theme } from 'antd';
import zhCN from 'antd/locale/zh_CN';
import dayjs from 'dayjs';
import 'dayjs/locale/zh-cn';
import { useSyncExternalStore, type ReactNode } from 'react';
import { leaveOutHas } from './relationalSelectors';

dayjs.locale('zh-cn');

const prefersDark = window.matchMedia('(prefers-color-scheme: dark)');

/** One list for every drawing of the theme, so that the toolkit's styles are not told of a change that isn't one. */
const STYLE_TRANSFORMERS = [leaveOutHas];

function onSchemeChange(notify: () => void) {
  prefersDark.addEventListener('change', notify);
  return () => prefersDark.removeEventListener('change', notify);
}

/** Light or dark, as the desktop is. */
export function Theme({ children }: { children: ReactNode }) {
  const dark = useSyncExternalStore(onSchemeChange, () => prefersDark.matches);
  return (
    <StyleProvider transformers={STYLE_TRANSFORMERS}>
      <ConfigProvider
        locale={zhCN}
        button={{ autoInsertSpace: false }}
        // A clicked button's ripple drew the page under it for two seconds, and every key typed meanwhile, as into the
        // dialog the click opened, waited for its frames.
        wave={{ disabled: true }}
        form={{ requiredMark: false, validateMessages: { required: '请填写${label}', whitespace: '请填写${label}' } }}
        theme={{
          algorithm: dark ? theme.darkAlgorithm : theme.defaultAlgorithm,
          token: {
            colorPrimary: '#2f6fed',
            colorInfo: '#2f6fed',
            borderRadius: 8,
            fontFamily: 'system-ui, "Noto Sans CJK SC", sans-serif',
            fontFamilyCode: 'ui-monospace, "DejaVu Sans Mono", "Noto Sans Mono CJK SC", monospace',
          },
        }}
      >
        <App className="app" message={{ top: 48, maxCount: 3 }}>
          {children}
        </App>
      </ConfigProvider>
    </StyleProvider>
  );
}
