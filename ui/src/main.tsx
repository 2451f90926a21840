import { createRoot } from 'react-dom/client';
import { windowLabel } from './api';
import { endSelectionsAtTheirFields } from './frame/fieldSelections';
import { dropNativeTitles } from './frame/nativeTitles';
import { Theme } from './frame/Theme';
import { declareThemeVariablesOnce } from './frame/themeVariables';
import { askLockStatusEarly } from './lock/earlyStatus';
import './styles.css';

// Each window loads only its own view: an approval must not wait for the whole main window's code.
function loadView(label: string) {
  if (label.startsWith('approval-')) return import('./approval/ApprovalWindow');
  if (label.startsWith('shell-')) return import('./launch/ShellWindow');
  if (label === 'credential-viewer') return import('./viewer/ViewerWindow');
  if (label === 'notice-strip') return import('./notices/NoticeStrip');
  if (label.startsWith('browser-')) return import('./browser/BrowserWindow');
  // Passwords: the save bubble of a browser window.
  if (label.startsWith('pwbubble-')) return import('./browser/passwords/SaveBubble');
  askLockStatusEarly();
  return import('./main/MainWindow');
}

// Dialogs and pop-ups are placed in the body, beside the root.
dropNativeTitles(document.body);
endSelectionsAtTheirFields(document.body);
declareThemeVariablesOnce(document.head);

// Drawn once its code is here, not as a lazy view: React holds back the first drawing of a view that came late for as
// long as a page inside it still loads, and with it the main window's frame and sidebar.
void loadView(windowLabel()).then(({ default: View }) =>
  createRoot(document.getElementById('root')!).render(
    <Theme>
      <View />
    </Theme>,
  ),
);
