import { useEffect } from 'react';
import { MENU_TEXT, pageFeatures } from '../api';

/** The pages' context menu speaks the interface's language: its words are sent once the browser's page starts. */
export function useContextMenuText() {
  useEffect(() => {
    // Without the words the pages keep the engine's own menu, which still works.
    pageFeatures.setContextMenu(MENU_TEXT).catch(() => {});
  }, []);
}
