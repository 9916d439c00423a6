import React, { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';

import { ClipCard } from './ClipCard.jsx';
import { ClipboardIcon, NoMatchIcon } from './icons.jsx';
import { useFiltered, usePanel, useStoreState, useT } from './context.js';
import { hotkeyLabel } from '../lib/clipFormat.js';
import { rowScroll } from '../lib/rowScroll.js';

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
  const { store, events, paintedRow, mark } = usePanel();
  const clips = useFiltered();
  const { selected, visible, shows, moveRepeat } = useStoreState();
  const scrollRef = useRef(null);
  const now = useNow(visible);
  const seenShows = useRef(shows);

  const virtualizer = useVirtualizer({
    horizontal: true,
    count: clips.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => SLOT,
    paddingStart: EDGE_PADDING,
    paddingEnd: EDGE_PADDING,
    // A card brought into view keeps the edge padding beside it.
    scrollPaddingStart: EDGE_PADDING,
    scrollPaddingEnd: EDGE_PADDING,
    overscan: OVERSCAN,
    getItemKey: (i) => clips[i].id,
  });

  // Keys act on what the screen shows: the list and selection count once a frame painted them.
  const paintedSelection = useRef(selected);
  useLayoutEffect(() => {
    paintedRow?.committed(clips, selected);
    const moved = paintedSelection.current !== selected;
    paintedSelection.current = selected;
    let timer = null;
    const painted = () => {
      paintedRow?.frame();
      // Right after the frame: the time a selection move reached the screen, for measurements.
      if (moved && mark) timer = setTimeout(() => mark('nimbrel:selection-painted'), 0);
    };
    const frame = requestAnimationFrame(painted);
    return () => {
      cancelAnimationFrame(frame);
      if (timer === null) return;
      clearTimeout(timer);
    };
  }, [clips, selected]); // eslint-disable-line react-hooks/exhaustive-deps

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

  // Before the paint: a show must not paint the row where the last show left it.
  useLayoutEffect(() => {
    const el = scrollRef.current;
    const showStarted = seenShows.current !== shows;
    seenShows.current = shows;
    if (!el) return;
    const move = rowScroll({
      showStarted,
      selected,
      count: clips.length,
      current: el.scrollLeft,
      repeat: moveRepeat,
      offsetForIndex: (i) => virtualizer.getOffsetForIndex(i, 'auto')?.[0],
    });
    if (!move) return;
    // One scroll per move: the browser retargets a running smooth scroll, where the list's own
    // scrollToIndex would start it again on every frame until it arrived.
    if (move.smooth) el.scrollTo({ left: move.left, behavior: 'smooth' });
    else el.scrollLeft = move.left;
  }, [selected, shows]); // eslint-disable-line react-hooks/exhaustive-deps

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
