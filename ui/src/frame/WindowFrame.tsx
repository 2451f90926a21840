import { BorderOutlined, CloseOutlined, MinusOutlined } from '@ant-design/icons';
import type { MouseEvent, ReactNode } from 'react';
import { currentWindow } from '../api';
import { CoverProvider } from './cover';
import icon from '../../../resources/desktop/com.brontex.tavik.svg';

interface WindowFrameProps {
  title: string;
  /** Offers minimising and maximising, which only the main window may do. */
  full?: boolean;
  children: ReactNode;
}

/** Our windows have no frame of the desktop's, so the page draws the title bar. */
export function WindowFrame({ title, full, children }: WindowFrameProps) {
  function onPress({ button, detail }: MouseEvent) {
    if (button !== 0) return;
    void (full && detail === 2 ? currentWindow.toggleMaximize() : currentWindow.startDragging());
  }
  return (
    <div className="window">
      <header className="title-bar">
        <div className="title-bar-grip" onMouseDown={onPress}>
          <img src={icon} alt="" draggable={false} />
          {title}
        </div>
        {full && (
          <button aria-label="最小化" onClick={() => currentWindow.minimize()}>
            <MinusOutlined />
          </button>
        )}
        {full && (
          <button aria-label="最大化或还原" onClick={() => currentWindow.toggleMaximize()}>
            <BorderOutlined />
          </button>
        )}
        <button aria-label="关闭窗口" className="close" onClick={() => currentWindow.close()}>
          <CloseOutlined />
        </button>
      </header>
      <CoverProvider>{children}</CoverProvider>
    </div>
  );
}
