import { App } from 'antd';
import { appLock, windowLabel } from '../api';
import { useEvent, useQuery } from '../frame/hooks';
import { WindowFrame } from '../frame/WindowFrame';
import { BrowserArea } from './BrowserArea';

/** A detached browser window: only the browser, fixed to the environment of the tab it was opened for. */
export default function BrowserWindow() {
  const { message } = App.useApp();
  const lock = useQuery(appLock.status);
  useEvent('applock://locked', lock.reload);
  useEvent('applock://unlocked', lock.reload);
  // Closing the window hands its tabs back to the main window; when that fails, the window stays and says why.
  useEvent('browser://return-error', (text) => void message.error(text, 8));
  return (
    <WindowFrame full title="Tavik">
      {lock.data && !lock.data.locked && <BrowserArea label={windowLabel()} />}
    </WindowFrame>
  );
}
