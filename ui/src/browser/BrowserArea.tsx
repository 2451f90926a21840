import { Alert, Button } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { browser, browserEnvs, config, type BrowserEnv, type TabsSnapshot } from '../api';
import { useAction, useEvent, useQuery, type Query } from '../frame/hooks';
import { searchEngine } from './address';
import { useCovered } from '../frame/cover';
import { EnvSwitcher } from './EnvSwitcher';
import { DownloadBar } from './DownloadBar';
import { DownloadsButton, DownloadsDialog } from './DownloadsButton';
import { CrashedPage, NewTabPage, UnreachablePage } from './NewTabPage';
import { PageArea } from './PageArea';
import { PageTools } from './PageTools';
import { PermissionBar } from './PermissionBar';
import { useContextMenuText } from './useContextMenuText';
import { KeyButton } from './passwords/KeyButton';
import { stripOf } from './strip';
import { TabStrip } from './TabStrip';
import { envName, envUnlisted } from './titles';
import { isShortcutAction, shortcutOf, switchTarget, type ShortcutAction } from './shortcuts';
import { focusAddressBar, open, Toolbar } from './Toolbar';
// History and favorites.
import { FavoritesBar } from './FavoritesBar';
import { FavoritesProvider } from './useFavorites';
import { useTabs } from './useTabs';
import './browser.css';

/** The browser of one window: its strip, its bar, and the area that the active tab's page covers. */
export function BrowserArea({ label }: { label: string }) {
  const { snapshot, error, reload } = useTabs();
  const covered = useCovered();
  const envs = useQuery(browserEnvs.list);
  const stored = useQuery(() => config.get('browser.search_engine'));
  const engine = searchEngine(stored.data ?? null);
  const home = useQuery(() => Promise.all([config.get('browser.home_button'), config.get('browser.homepage')]));
  // The home button, when it is on, opens the home page, or the new-tab page when none is set.
  const homepage = home.data?.[0] === 'true' ? home.data[1]?.trim() || '' : null;
  // Downloads: the toolbar's button and Ctrl+J open the list.
  const [showDownloads, setShowDownloads] = useState(false);
  useShortcuts(label, snapshot, () => setShowDownloads(true));
  useContextMenuText();
  useListedEnv(envs, snapshot && stripOf(snapshot, label).env);

  if (!snapshot) {
    return (
      <div className="browser-area">
        {error && <Alert type="error" showIcon title={error} action={<Button onClick={reload}>重试</Button>} />}
      </div>
    );
  }
  const view = stripOf(snapshot, label);
  const active = view.tabs.find((tab) => tab.id === view.active);
  const name = envName(view.env, snapshot, envs.data);
  return (
    <>
      <FavoritesProvider>
        <div className="browser-area">
          <TabStrip label={label} view={view} windows={snapshot.windows} />
          <Toolbar active={active} closedCount={view.closedCount} engine={engine} homepage={homepage}>
            <KeyButton active={active} label={label} />
            <DownloadsButton onOpen={() => setShowDownloads(true)} />
            {label === 'main' ? (
              <EnvSwitcher snapshot={snapshot} envs={envs} />
            ) : (
              <span className="env-fixed note" title={name}>
                {name}
              </span>
            )}
            <PageTools active={active} envName={name} />
          </Toolbar>
          <FavoritesBar onOpen={(url) => void open(active, url)} />
          {active?.unresponsive && <Unresponsive id={active.id} />}
          <PermissionBar tabId={active?.id} />
          {showDownloads && <DownloadsDialog onClose={() => setShowDownloads(false)} />}
          <PageArea covered={covered}>
            {(!active || active.blank) && (
              <NewTabPage
                active={active}
                envName={name}
                incognito={view.env === 'default' && snapshot.incognito}
                closedCount={view.closedCount}
                engine={engine}
                onEngineChanged={stored.reload}
              />
            )}
            {active && active.crashed !== null && <CrashedPage tab={active} />}
            {active && active.crashed === null && active.unreachable && <UnreachablePage tab={active} />}
          </PageArea>
          <DownloadBar tabIds={view.tabs.map((tab) => tab.id)} onOpenList={() => setShowDownloads(true)} />
        </div>
      </FavoritesProvider>
    </>
  );
}

/** Reads the saved environments again when the window shows one that they lack, once for each such environment. */
function useListedEnv(envs: Query<BrowserEnv[]>, shown: string | undefined) {
  const asked = useRef<string>(undefined);
  const unlisted = shown !== undefined && !envs.loading && envUnlisted(shown, envs.data);
  useEffect(() => {
    if (!unlisted || asked.current === shown) return;
    asked.current = shown;
    void envs.reload();
  }, [unlisted, shown]);
}

/** The browser's keys: pressed in one of this window's pages, the program names the window; pressed in our bars, here. */
function useShortcuts(label: string, snapshot: TabsSnapshot | undefined, openDownloads: () => void) {
  const { run } = useAction();
  // F11 fills the screen with the window, and gives it back.
  const [immersive, setImmersive] = useState(false);
  const perform = (action: ShortcutAction) => {
    if (!snapshot) return;
    const view = stripOf(snapshot, label);
    switch (action) {
      case 'newTab':
        return run(() => browser.newTab());
      case 'reopen':
        return run(() => browser.reopenClosed());
      case 'close':
        return view.active !== null && run(() => browser.close(view.active!));
      case 'focusAddress':
        return run(() => browser.focusShell().then(focusAddressBar));
      case 'immersive':
        return run(() => browser.setFullscreen(!immersive).then(() => setImmersive(!immersive)));
      case 'tempEnv':
        // A detached window keeps the one environment it was opened with.
        return label === 'main' && run(() => browserEnvs.openTemp());
      case 'downloads':
        return openDownloads();
      default: {
        const target = switchTarget(action, view.tabs, view.active);
        return target !== null && target !== view.active && run(() => browser.activate(target));
      }
    }
  };
  useEvent(
    'browser://shortcut',
    ({ window, action }) => window === label && isShortcutAction(action) && perform(action),
  );
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = shortcutOf(event);
      if (!action) return;
      event.preventDefault();
      perform(action);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
}

function Unresponsive({ id }: { id: number }) {
  const { run } = useAction();
  return (
    <Alert
      banner
      type="warning"
      title="这个网页没有响应"
      action={
        <>
          <Button size="small" onClick={() => run(() => browser.dismissUnresponsive(id))}>
            等待
          </Button>
          <Button size="small" type="primary" onClick={() => run(() => browser.recover(id))}>
            重新加载
          </Button>
        </>
      }
    />
  );
}
