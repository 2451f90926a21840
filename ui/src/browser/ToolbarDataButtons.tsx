import { BookOutlined, FieldTimeOutlined, StarFilled, StarOutlined } from '@ant-design/icons';
import { useState } from 'react';
import { favorites, FAVORITES_BAR, type TabInfo } from '../api';
import { IconButton } from '../frame/ActionButton';
import { useAction } from '../frame/hooks';
import { favoriteOf } from './favorites';
import { FavoritesManager } from './FavoritesManager';
import { HistoryDialog } from './HistoryDialog';
import { useFavorites } from './useFavorites';

/** Adds the active page to the favorites bar, or takes it out again. */
export function FavoriteStar({ active }: { active: TabInfo | undefined }) {
  const { all, replace } = useFavorites();
  const { run } = useAction();
  const web = active && !active.blank && /^https?:\/\//i.test(active.url);
  const known = web ? favoriteOf(all, active.url) : undefined;
  return (
    <IconButton
      label={known ? '取消收藏' : '收藏此页'}
      icon={known ? <StarFilled style={{ color: 'var(--ant-color-warning)' }} /> : <StarOutlined />}
      disabled={!web}
      onClick={() =>
        run(async () => {
          if (known) replace(await favorites.remove(known.id));
          else if (active) replace((await favorites.addUrl(FAVORITES_BAR, active.title, active.url)).all);
        })
      }
    />
  );
}

/** The history page and the favorites manager, each a dialog over the page area. */
export function HistoryAndFavoritesButtons({ onOpen }: { onOpen: (url: string) => void }) {
  const [shown, setShown] = useState<'history' | 'favorites'>();
  return (
    <>
      <IconButton label="历史记录" icon={<FieldTimeOutlined />} onClick={() => setShown('history')} />
      <IconButton label="收藏夹" icon={<BookOutlined />} onClick={() => setShown('favorites')} />
      {shown === 'history' && <HistoryDialog onOpen={onOpen} onClose={() => setShown(undefined)} />}
      {shown === 'favorites' && <FavoritesManager onClose={() => setShown(undefined)} />}
    </>
  );
}
