import { Suspense } from 'react';
import { system } from '../api';
import { FallbackApprovals } from '../approval/FallbackApprovals';
import { GuidanceNotice } from '../clients/Guidance';
import { useEvent } from '../frame/hooks';
import { Loaded } from '../frame/Page';
import { navigate, useRoute } from '../frame/route';
import { WindowFrame } from '../frame/WindowFrame';
import { useLaunchRequests } from '../launch/useLaunchRequests';
import { LockScreen } from '../lock/LockScreen';
import { RevealProvider } from '../lock/RevealPrompt';
import { LockContext, useLockStatus } from '../lock/useAppLock';
import { KeyMismatchNotice } from '../settings/MasterKeySettings';
import { TrayInstallPrompt } from '../settings/UpdateSettings';
import { CloseDialog } from './CloseDialog';
import { pageAt } from './pages';
import { Sidebar } from './Sidebar';

export default function MainWindow() {
  const lock = useLockStatus();
  useEvent('health:ping', () => void system.heartbeat());
  useEvent('notice-strip://open', ({ route }) => route && navigate(route));

  // Locking unmounts the pages, and with them whatever they held.
  return (
    <WindowFrame full title="Tavik">
      <Loaded query={lock}>
        {(status) =>
          status.locked ? (
            <LockScreen status={status} onUnlocked={lock.reload} />
          ) : (
            <LockContext value={{ status, reload: lock.reload }}>
              <RevealProvider>
                <Pages />
              </RevealProvider>
            </LockContext>
          )
        }
      </Loaded>
      <CloseDialog />
      <FallbackApprovals />
    </WindowFrame>
  );
}

function Pages() {
  const { route, View } = pageAt(useRoute().page);
  useLaunchRequests();
  return (
    <div className="with-sidebar">
      <Sidebar current={route} />
      <main key={route} className="content">
        <KeyMismatchNotice />
        <GuidanceNotice />
        <TrayInstallPrompt />
        <Suspense>
          <View />
        </Suspense>
      </main>
    </div>
  );
}
