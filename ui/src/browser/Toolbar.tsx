import {
  ArrowLeftOutlined,
  ArrowRightOutlined,
  CloseOutlined,
  HistoryOutlined,
  HomeOutlined,
  ReadOutlined,
  ReloadOutlined,
  TranslationOutlined,
} from '@ant-design/icons';
import { type ReactNode } from 'react';
import { browser, reading, type SearchEngine, type TabInfo } from '../api';
import { IconButton } from '../frame/ActionButton';
import { useAction } from '../frame/hooks';
import { addressFor } from './address';
// History and favorites.
import { AddressBar } from './AddressBar';
import { FavoriteStar, HistoryAndFavoritesButtons } from './ToolbarDataButtons';

interface ToolbarProps {
  active: TabInfo | undefined;
  closedCount: number;
  engine: SearchEngine;
  /** Null hides the home button; empty opens the new-tab page. */
  homepage: string | null;
  children?: ReactNode;
}

/** Back, forward, reload or stop, home, the address, and what the window adds at the right. */
export function Toolbar({ active, closedCount, engine, homepage, children }: ToolbarProps) {
  const { run } = useAction();
  const live = active !== undefined && !active.blank;
  return (
    <div className="browser-toolbar">
      <IconButton
        label="后退"
        icon={<ArrowLeftOutlined />}
        disabled={!live || !active.can_go_back}
        onClick={() => run(() => browser.history('back'))}
      />
      <IconButton
        label="前进"
        icon={<ArrowRightOutlined />}
        disabled={!live || !active.can_go_forward}
        onClick={() => run(() => browser.history('forward'))}
      />
      {live && active.loading ? (
        <IconButton label="停止" icon={<CloseOutlined />} onClick={() => run(() => browser.history('stop'))} />
      ) : (
        <IconButton
          label="重新加载"
          icon={<ReloadOutlined />}
          disabled={!live}
          onClick={() => run(() => browser.history('reload'))}
        />
      )}
      {homepage !== null && (
        <IconButton
          label="主页"
          icon={<HomeOutlined />}
          onClick={() => {
            const url = addressFor(homepage, engine);
            run(() => (url ? open(active, url) : browser.showNewTabPage()));
          }}
        />
      )}
      <AddressBar active={active} engine={engine} onOpen={(url) => run(() => open(active, url))} />
      {live && <ReadingButtons tab={active} />}
      <FavoriteStar active={active} />
      <HistoryAndFavoritesButtons onOpen={(url) => run(() => open(active, url))} />
      <IconButton
        label="重新打开关闭的标签页"
        icon={<HistoryOutlined />}
        disabled={closedCount === 0}
        onClick={() => run(() => browser.reopenClosed())}
      />
      {children}
    </div>
  );
}

export function focusAddressBar() {
  const input = document.querySelector<HTMLInputElement>('input.address-bar');
  input?.focus();
  input?.select();
}

/** The active tab loads the address, also from the new-tab page; with no tab at all a new one opens. */
export const open = (active: TabInfo | undefined, url: string) =>
  active ? browser.navigate(url) : browser.newTab(url);

/** The reader view, where the page has an article, and the translation of the page. */
function ReadingButtons({ tab }: { tab: TabInfo }) {
  const { run } = useAction();
  const dark = () => window.matchMedia('(prefers-color-scheme: dark)').matches;
  return (
    <>
      {(tab.readerable || tab.reader) && (
        <IconButton
          label={tab.reader ? '退出阅读模式' : '阅读模式'}
          icon={<ReadOutlined />}
          type={tab.reader ? 'primary' : 'text'}
          onClick={() => run(() => reading.toggleReader(tab.id, dark()))}
        />
      )}
      <IconButton
        label={tab.translated ? '显示原文' : '翻译成中文'}
        icon={<TranslationOutlined />}
        type={tab.translated ? 'primary' : 'text'}
        onClick={() => run(() => reading.toggleTranslation(tab.id))}
      />
    </>
  );
}
