import React, { useCallback, useEffect, useRef, useState } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';

import { ClipCard } from './ClipCard.jsx';
import { ClipboardIcon, NoMatchIcon } from './icons.jsx';
import { useFiltered, usePanel, useStoreState, useT } from './context.js';
import { hotkeyLabel } from '../lib/clipFormat.js';

export const CARD_WIDTH = 240;
export const SLOT = 252;
export const EDGE_PADDING = 12;
export const OVERSCAN = 5;

// Relative times move on while the panel is open.
function useNow(visible) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!visible) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 30000);
    return () => clearInterval(timer);
  }, [visible]);
  return now;
}

function EmptyState() {
  const t = useT();
  const { isLoading, searchQuery, typeFilter, hotkey } = useStoreState();
  if (isLoading) return <div className="empty"><p className="empty__text">{t('common.loading')}</p></div>;
  const filtered = searchQuery !== '' || typeFilter !== null;
  return (
    <div className="empty">
      <span className="empty__icon">{filtered ? <NoMatchIcon /> : <ClipboardIcon />}</span>
      <p className="empty__text">{t(filtered ? 'panel.empty.noMatch' : 'panel.empty.noClips')}</p>
      {!filtered && <p className="empty__hint">{t('panel.empty.openHint', { hotkey: hotkeyLabel(hotkey) })}</p>}
    </div>
  );
}

export function ClipRow() {
  const { store, events } = usePanel();
  const clips = useFiltered();
  const { selected, visible } = useStoreState();
  const scrollRef = useRef(null);
  const now = useNow(visible);

  const virtualizer = useVirtualizer({
    horizontal: true,
    count: clips.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => SLOT,
    paddingStart: EDGE_PADDING,
    paddingEnd: EDGE_PADDING,
    overscan: OVERSCAN,
    getItemKey: (i) => clips[i].id,
  });

  // A vertical wheel turn scrolls the row sideways.
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return undefined;
    const onWheel = (e) => {
      if (Math.abs(e.deltaY) > Math.abs(e.deltaX)) {
        e.preventDefault();
        el.scrollLeft += e.deltaY;
      }
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [clips.length === 0]);

  useEffect(() => {
    if (selected >= 0 && selected < clips.length) virtualizer.scrollToIndex(selected, { align: 'auto', behavior: 'smooth' });
  }, [selected]); // eslint-disable-line react-hooks/exhaustive-deps

  const onSelect = useCallback((i) => store.actions.select(i), [store]);
  const onPaste = useCallback((id) => store.actions.pasteClip(id), [store]);
  const onDelete = useCallback((id) => store.actions.deleteClip(id), [store]);
  const onMenu = useCallback((clip, x, y) => events.openContextMenu(clip, x, y), [events]);

  if (clips.length === 0) return <EmptyState />;

  return (
    <div className="row" ref={scrollRef}>
      <div className="row__track" style={{ width: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const clip = clips[item.index];
          return (
            <div key={item.key} className="row__slot" style={{ transform: `translateX(${item.start}px)` }}>
              <ClipCard
                clip={clip}
                index={item.index}
                selected={item.index === selected}
                now={now}
                onSelect={onSelect}
                onPaste={onPaste}
                onMenu={onMenu}
                onDelete={onDelete}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}
