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
import { Input } from 'antd';
import { useEffect, useState, type ReactNode } from 'react';
import { browser, reading, type SearchEngine, type TabInfo } from '../api';
import { IconButton } from '../frame/ActionButton';
import { useAction } from '../frame/hooks';
import { addressFor, shownAddress } from './address';
import { Suggestions, useSuggestions } from './suggestions';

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
const open = (active: TabInfo | undefined, url: string) => (active ? browser.navigate(url) : browser.newTab(url));

function AddressBar(props: { active: TabInfo | undefined; engine: SearchEngine; onOpen: (url: string) => void }) {
  const address = shownAddress(props.active);
  const [typed, setTyped] = useState(address);
  const [editing, setEditing] = useState(false);
  const suggestions = useSuggestions(editing ? typed : '');
  // What the person is typing is not overwritten by the page's own changes of address.
  useEffect(() => {
    if (!editing) setTyped(address);
  }, [address, props.active?.id, editing]);
  useEffect(() => setEditing(false), [props.active?.id]);
  const go = (text: string) => {
    const url = addressFor(text, props.engine);
    if (!url) return;
    setEditing(false);
    props.onOpen(url);
  };
  return (
    <div className="address-field">
      <Input
        className="address-bar"
        aria-label="地址栏"
        placeholder="搜索或输入网址"
        spellCheck={false}
        autoComplete="off"
        value={typed}
        onFocus={(event) => event.target.select()}
        onChange={(event) => {
          setEditing(true);
          setTyped(event.target.value);
        }}
        onBlur={() => setEditing(false)}
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            setEditing(false);
            setTyped(address);
          } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
            event.preventDefault();
            suggestions.move(event.key === 'ArrowDown' ? 1 : -1);
          }
        }}
        onPressEnter={() => go(suggestions.chosen ?? typed)}
      />
      <Suggestions state={suggestions} onPick={go} />
    </div>
  );
}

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
