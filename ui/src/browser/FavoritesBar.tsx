import { FolderOutlined, GlobalOutlined } from '@ant-design/icons';
import { Button, Dropdown, type MenuProps } from 'antd';
import { useState } from 'react';
import { FAVORITES_BAR, type Favorite } from '../api';
import { useCover } from '../frame/cover';
import { childrenOf } from './favorites';
import { iconFor, useFavorites } from './useFavorites';
import { PageWords } from './PageWords';

export function FavoriteIcon({ url }: { url: string }) {
  const { icons } = useFavorites();
  const icon = iconFor(icons, url);
  return icon ? <img className="favorite-icon" src={icon} alt="" /> : <GlobalOutlined />;
}

/** The favorites bar under the toolbar: its addresses open in the tab, its folders open as menus. */
export function FavoritesBar({ onOpen }: { onOpen: (url: string) => void }) {
  const { all } = useFavorites();
  const items = childrenOf(all, FAVORITES_BAR);
  if (!items.length) return null;
  return (
    <nav className="favorites-bar" aria-label="收藏夹栏">
      {items.map((favorite) =>
        favorite.kind === 'folder' ? (
          <FolderButton key={favorite.id} folder={favorite} all={all} onOpen={onOpen} />
        ) : (
          <Button
            key={favorite.id}
            type="text"
            size="small"
            title={favorite.url}
            icon={<FavoriteIcon url={favorite.url} />}
            onClick={() => onOpen(favorite.url)}
          >
            <PageWords text={favorite.title} />
          </Button>
        ),
      )}
    </nav>
  );
}

/** Menus of a folder and its folders, built without recursion. */
function menuOf(all: Favorite[], folder: string): MenuProps['items'] {
  type Item = NonNullable<MenuProps['items']>[number] & { children?: Item[] };
  const top: Item[] = [];
  const stack: { parent: string; into: Item[]; seen: Set<string> }[] = [
    { parent: folder, into: top, seen: new Set([folder]) },
  ];
  while (stack.length) {
    const { parent, into, seen } = stack.pop()!;
    for (const favorite of childrenOf(all, parent)) {
      if (favorite.kind === 'url') {
        into.push({
          key: favorite.id,
          label: <PageWords text={favorite.title} />,
          icon: <FavoriteIcon url={favorite.url} />,
        });
      } else if (!seen.has(favorite.id)) {
        const children: Item[] = [];
        into.push({
          key: favorite.id,
          label: <PageWords text={favorite.title || '（未命名）'} />,
          icon: <FolderOutlined />,
          children,
        });
        stack.push({ parent: favorite.id, into: children, seen: new Set([...seen, favorite.id]) });
      }
    }
    if (!into.length) into.push({ key: `${parent}:empty`, label: '（空）', disabled: true });
  }
  return top;
}

function FolderButton({ folder, all, onOpen }: { folder: Favorite; all: Favorite[]; onOpen: (url: string) => void }) {
  const [open, setOpen] = useState(false);
  useCover(open);
  return (
    <Dropdown
      open={open}
      onOpenChange={setOpen}
      trigger={['click']}
      menu={{
        items: menuOf(all, folder.id),
        onClick: ({ key }) => {
          const picked = all.find((favorite) => favorite.id === key);
          if (picked?.kind === 'url') onOpen(picked.url);
          setOpen(false);
        },
      }}
    >
      <Button type="text" size="small" icon={<FolderOutlined />}>
        <PageWords text={folder.title || '（未命名）'} />
      </Button>
    </Dropdown>
  );
}
