import { lazy, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { windowLabel } from './api';
import { dropNativeTitles } from './frame/nativeTitles';
import { Theme } from './frame/Theme';
import { askLockStatusEarly } from './lock/earlyStatus';
import './styles.css';

// Each window loads only its own view: an approval must not wait for the whole main window's code.
function loadView(label: string) {
  if (label.startsWith('approval-')) return import('./approval/ApprovalWindow');
  if (label.startsWith('shell-')) return import('./launch/ShellWindow');
  if (label === 'credential-viewer') return import('./viewer/ViewerWindow');
  if (label === 'notice-strip') return import('./notices/NoticeStrip');
  askLockStatusEarly();
  return import('./main/MainWindow');
}

const View = lazy(() => loadView(windowLabel()));

// Dialogs and pop-ups are placed in the body, beside the root.
dropNativeTitles(document.body);

createRoot(document.getElementById('root')!).render(
  <Theme>
    <Suspense>
      <View />
    </Suspense>
  </Theme>,
);
