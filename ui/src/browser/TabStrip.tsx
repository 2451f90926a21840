import {
  CloseOutlined,
  LoadingOutlined,
  MutedOutlined,
  PlusOutlined,
  PushpinFilled,
  SoundOutlined,
  WarningOutlined,
} from '@ant-design/icons';
import { Dropdown, type MenuProps } from 'antd';
import {
  useLayoutEffect,
  useRef,
  useState,
  type DragEvent,
  type HTMLAttributes,
  type Ref,
  type RefObject,
} from 'react';
import { browser, tabGroups, type TabGroup, type TabInfo, type WindowView } from '../api';
import { useAction } from '../frame/hooks';
import { useCover } from '../frame/cover';
import { GroupDialog } from './GroupDialog';
import { groupMenu, tabMenu } from './menus';
import { currentIndex, dropIndex, midpoints, stripItems, type StripBox, type StripItem, type StripView } from './strip';
import { useTabIcons } from './tabIcons';
import { isolatedText, tabTitle } from './titles';
import { rectOf, useLayoutReport } from './useLayoutReport';
import { PageWords } from './PageWords';

const DRAG_TYPE = 'application/x-tavik-tabs';

// Set while a drag that began in this window lasts: a drag from another window is the program's to place.
let dragging: { ids: number[]; tab?: number; group?: number } | undefined;

interface TabStripProps {
  label: string;
  view: StripView;
  windows: WindowView[];
}

export function TabStrip({ label, view, windows }: TabStripProps) {
  const { run } = useAction();
  const bar = useRef<HTMLDivElement>(null);
  const strip = useRef<HTMLDivElement>(null);
  const [marker, setMarker] = useState<number>();
  const [editing, setEditing] = useState<TabGroup>();
  const [menuOpen, setMenuOpen] = useState(false);
  useCover(menuOpen);
  const items = stripItems(view);
  const icons = useTabIcons(view.tabs.map((tab) => tab.id));

  const boxes = (): StripBox[] =>
    [...strip.current!.querySelectorAll<HTMLElement>('[data-tabs]')].map((element) => {
      const box = element.getBoundingClientRect();
      const ids = element.dataset.tabs!.split(',').filter(Boolean).map(Number);
      return { ids, left: box.left, width: box.width };
    });

  const layout = JSON.stringify(items.map(itemKey));
  // Scrolling moves the tabs under the pointer of a drag from another window as much as a new tab does.
  const [scrolled, setScrolled] = useState(0);
  useDropArea(bar, boxes, `${layout} ${scrolled}`);
  useLayoutEffect(() => {
    strip.current?.querySelector('.tab.active')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }, [view.active, layout]);

  function onDragStart(event: DragEvent, what: typeof dragging) {
    dragging = what;
    event.dataTransfer.effectAllowed = 'move';
    event.dataTransfer.setData(DRAG_TYPE, JSON.stringify(what));
  }

  function onDragOver(event: DragEvent) {
    if (!dragging) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'move';
    const to = dropIndex(midpoints(boxes()), dragging.ids, event.clientX);
    const tabs = strip.current!;
    setMarker(markerAt(boxes(), dragging.ids, to) - tabs.getBoundingClientRect().left + tabs.scrollLeft);
  }

  function onDrop(event: DragEvent) {
    const what = dragging;
    setMarker(undefined);
    if (!what) return;
    event.preventDefault();
    const to = dropIndex(midpoints(boxes()), what.ids, event.clientX);
    if (to === currentIndex(view.tabs, what.ids)) return;
    if (what.tab !== undefined) run(() => browser.move(what.tab!, to));
    else if (what.group !== undefined) run(() => tabGroups.move(what.group!, to));
  }

  function onDragEnd(event: DragEvent) {
    const what = dragging;
    dragging = undefined;
    setMarker(undefined);
    // Dropped outside every strip of this window: the program finds the window under the pointer, or opens one.
    if (what?.tab !== undefined && event.dataTransfer.dropEffect === 'none') run(() => browser.finishDrag(what.tab!));
  }

  const menu = (
    items: MenuProps['items'],
  ): { menu: MenuProps; trigger: ['contextMenu']; onOpenChange: (open: boolean) => void } => ({
    menu: { items, onClick: () => setMenuOpen(false) },
    trigger: ['contextMenu'],
    onOpenChange: setMenuOpen,
  });

  return (
    <div
      ref={bar}
      className="tab-strip"
      role="tablist"
      aria-label="标签页"
      onDragOver={onDragOver}
      onDragLeave={(event) => event.currentTarget.contains(event.relatedTarget as Node) || setMarker(undefined)}
      onDrop={onDrop}
    >
      <div
        ref={strip}
        className="tab-strip-tabs"
        onWheel={(event) => {
          event.currentTarget.scrollLeft += event.deltaY || event.deltaX;
        }}
        onScroll={() => setScrolled((count) => count + 1)}
      >
        {items.map((item) =>
          item.kind === 'group' ? (
            <Dropdown key={itemKey(item)} {...menu(groupMenu(item.group, item.tabs, run, setEditing))}>
              <button
                className={`tab-group-chip group-${item.group.color}`}
                data-tabs={hiddenTabs(item, view.active).join(',')}
                aria-expanded={!item.group.collapsed}
                title={item.group.collapsed ? '展开分组' : '收起分组'}
                draggable
                onDragStart={(event) =>
                  onDragStart(event, { ids: item.tabs.map((tab) => tab.id), group: item.group.id })
                }
                onDragEnd={onDragEnd}
                onClick={() => run(() => tabGroups.collapse(item.group.id, !item.group.collapsed))}
              >
                {item.group.title || `${item.tabs.length} 个标签`}
              </button>
            </Dropdown>
          ) : (
            <Dropdown key={itemKey(item)} {...menu(tabMenu(item.tab, view, label, windows, run))}>
              <Tab
                tab={item.tab}
                icon={icons.get(item.tab.id) ?? null}
                group={item.group}
                active={item.tab.id === view.active}
                onDragStart={(event) => onDragStart(event, { ids: [item.tab.id], tab: item.tab.id })}
                onDragEnd={onDragEnd}
                onActivate={() => run(() => browser.activate(item.tab.id))}
                onClose={() => run(() => browser.close(item.tab.id))}
                onMute={() => run(() => browser.mute(item.tab.id, !item.tab.muted))}
              />
            </Dropdown>
          ),
        )}
        {marker !== undefined && <div className="tab-drop-marker" style={{ left: marker }} />}
      </div>
      <button
        className="tab-new"
        aria-label="新建标签页"
        title="新建标签页"
        onClick={() => run(() => browser.newTab())}
      >
        <PlusOutlined />
      </button>
      {editing && <GroupDialog group={editing} onClose={() => setEditing(undefined)} />}
    </div>
  );
}

/** The left edge of the element before which `to` other tabs lie, or the end of the last one. */
function markerAt(boxes: StripBox[], dragged: number[], to: number) {
  const others = boxes.filter((box) => !box.ids.some((id) => dragged.includes(id)));
  let counted = 0;
  for (const box of others) {
    if (counted >= to) return box.left;
    counted += box.ids.length;
  }
  const last = others.at(-1);
  return last ? last.left + last.width : 0;
}

/** A collapsed group's header stands for the tabs that it hides. */
const hiddenTabs = (item: Extract<StripItem, { kind: 'group' }>, active: number | null) =>
  item.group.collapsed ? item.tabs.filter((tab) => tab.id !== active).map((tab) => tab.id) : [];

const itemKey = (item: StripItem) => (item.kind === 'group' ? `group-${item.group.id}` : `tab-${item.tab.id}`);

interface TabProps extends Omit<HTMLAttributes<HTMLDivElement>, 'onDragStart' | 'onDragEnd'> {
  ref?: Ref<HTMLDivElement>;
  tab: TabInfo;
  /** The page's own icon, a `data:` address. */
  icon: string | null;
  group: TabGroup | null;
  active: boolean;
  onDragStart: (event: DragEvent) => void;
  onDragEnd: (event: DragEvent) => void;
  onActivate: () => void;
  onClose: () => void;
  onMute: () => void;
}

function Tab({ tab, icon, group, active, onActivate, onClose, onMute, className, ...rest }: TabProps) {
  const title = tabTitle(tab);
  const classes = [
    className,
    'tab',
    active && 'active',
    tab.pinned && 'pinned',
    tab.asleep && 'asleep',
    group && `in-group group-${group.color}`,
  ];
  return (
    <div
      role="tab"
      aria-selected={active}
      aria-label={title}
      title={tab.url ? `${isolatedText(title)}\n${tab.url}` : isolatedText(title)}
      {...rest}
      className={classes.filter(Boolean).join(' ')}
      data-tabs={tab.id}
      draggable
      onMouseDown={(event) => {
        if (event.button === 0) onActivate();
      }}
      onAuxClick={(event) => {
        // The middle button closes, as in every browser.
        if (event.button === 1) onClose();
      }}
    >
      <span className="tab-icon">
        {tab.loading ? (
          <LoadingOutlined />
        ) : tab.crashed !== null || tab.unresponsive ? (
          <WarningOutlined className="tab-warning" />
        ) : icon ? (
          <img className="tab-favicon" src={icon} alt="" />
        ) : tab.pinned ? (
          <PushpinFilled />
        ) : null}
      </span>
      {!tab.pinned && <PageWords className="tab-title" text={title} />}
      {(tab.audible || tab.muted) && (
        <button
          className="tab-sound"
          aria-label={tab.muted ? '取消静音' : '静音'}
          onMouseDown={(event) => event.stopPropagation()}
          onClick={onMute}
        >
          {tab.muted ? <MutedOutlined /> : <SoundOutlined />}
        </button>
      )}
      {!tab.pinned && (
        <button
          className="tab-close"
          aria-label="关闭标签页"
          onMouseDown={(event) => event.stopPropagation()}
          onClick={onClose}
        >
          <CloseOutlined />
        </button>
      )}
    </div>
  );
}

/** Tells the program where this window's tab bar and its tabs are, each time they may have moved. */
function useDropArea(bar: RefObject<HTMLDivElement | null>, boxes: () => StripBox[], layout: string) {
  const sent = useRef('');
  // The whole bar takes a dropped tab, also beyond the last one.
  useLayoutReport(
    bar,
    (element) => {
      const area = { rect: rectOf(element), tabs: midpoints(boxes()) };
      const text = JSON.stringify(area);
      if (text === sent.current) return;
      sent.current = text;
      void browser.setDropArea(area);
    },
    [layout],
  );
  useLayoutEffect(
    () => () => {
      sent.current = '';
      void browser.setDropArea(null);
    },
    [],
  );
}
