import React, { useEffect, useRef } from 'react';

import { afterRelease, isStaleRepeat, resolveKey } from '../lib/keyboard.js';
import { ClipRow } from './ClipRow.jsx';
import { Footer, Toast } from './Footer.jsx';
import { SearchBar } from './SearchBar.jsx';
import { usePanel } from './context.js';

function inTextField(el) {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || el.isContentEditable === true;
}

const isDigit = (e) => !e.ctrlKey && !e.metaKey && /^[1-9]$/.test(e.key);

export function App() {
  const { store, events, registerSearch, paintedRow } = usePanel();
  const searchRef = useRef(null);
  const searchEditRef = useRef(null);
  const settingsRef = useRef(null);

  useEffect(() => registerSearch(searchRef), [registerSearch]);

  useEffect(() => {
    let lastMoveAt = -Infinity;
    const onKey = (e) => {
      // A digit pastes the card that carries it on the screen: a list rendered but not painted
      // yet (a copy announced right at a show) does not count until its frame. The other keys
      // follow the selection, which the user's own keys move.
      const clips = isDigit(e) ? paintedRow.get().clips : store.getFiltered();
      // Moves build on a move still waiting for its frame.
      const decision = resolveKey(e, {
        inTextField: inTextField(document.activeElement),
        count: clips.length,
        selected: store.selectionTarget(),
        searchText: searchRef.current?.value ?? '',
      });
      if (!decision) return;
      if (decision.prevent) e.preventDefault();
      if (decision.action === 'select') {
        const now = performance.now();
        if (isStaleRepeat(e, { now, lastMoveAt })) return;
        lastMoveAt = now;
        // Once per frame at most, so that a held key on a busy machine never builds a queue of
        // renders that keeps the selection moving after the key is released.
        store.actions.moveSelection(decision.index, { repeat: e.repeat });
        return;
      }
      store.actions.settleSelection();
      const clip = decision.index !== undefined ? clips[decision.index] : undefined;
      switch (decision.action) {
        case 'paste':
          // The paste hides the panel.
          if (clip) afterRelease(window, e.code, () => store.actions.pasteClip(clip.id));
          break;
        case 'copy':
          if (clip) store.actions.copyClip(clip.id);
          break;
        case 'pin':
          if (clip) store.actions.togglePin(clip.id);
          break;
        case 'delete':
          if (clip) store.actions.deleteClip(clip.id);
          break;
        case 'focusSearch':
          searchRef.current?.focus();
          break;
        case 'searchBackspace':
          searchEditRef.current?.backspace();
          break;
        case 'blurSearch':
          searchRef.current?.blur();
          break;
        case 'settings':
          settingsRef.current?.click();
          break;
        default:
          break;
      }
    };
    // Escape hides the panel wherever the focus is, also after it left the search field.
    const onEscape = (e) => {
      if (e.key === 'Escape') afterRelease(window, e.code, () => events.escape());
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('keydown', onEscape);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keydown', onEscape);
    };
  }, [store, events, paintedRow]);

  return (
    <main className="panel">
      <div className="panel__grab" aria-hidden="true" />
      <SearchBar ref={searchRef} settingsRef={settingsRef} editRef={searchEditRef} />
      <ClipRow />
      <Footer />
      <Toast />
    </main>
  );
}
