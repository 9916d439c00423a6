import React, { forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react';

import { GearIcon, LogoMark, SearchIcon } from './icons.jsx';
import { useFiltered, usePanel, useStoreState, useT } from './context.js';
import wordmark from '../logo-wordmark.svg';

export const SEARCH_DEBOUNCE_MS = 200;

const FILTER_BUTTONS = [
  ['text', 'panel.filter.text'],
  ['html', 'panel.filter.rich'],
  ['image', 'panel.filter.image'],
  ['file_path', 'panel.filter.file'],
  ['pinned', 'panel.filter.pinned'],
];

// The text without its last character as the user sees it (a letter with its marks, an emoji
// with its modifiers): what Backspace at the end of the field leaves.
export function withoutLastCharacter(text) {
  if (typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function') {
    const parts = [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)];
    return parts.length ? text.slice(0, parts[parts.length - 1].index) : text;
  }
  return Array.from(text).slice(0, -1).join('');
}

// editRef: the field's edits the panel's keys make while the focus is elsewhere.
export const SearchBar = forwardRef(function SearchBar({ settingsRef, editRef }, inputRef) {
  const t = useT();
  const { store, openSettings, registerSearchFlush } = usePanel();
  const { searchQuery, typeFilter } = useStoreState();
  const count = useFiltered().length;
  const [text, setText] = useState(searchQuery);
  const timer = useRef(null);
  const pending = useRef(null);

  useEffect(() => () => clearTimeout(timer.current), []);

  // A text typed just before a hide goes to the store at the hide: a hidden page's timers may not
  // run, and the next show must list what the field says.
  useEffect(
    () =>
      registerSearchFlush?.(() => {
        if (pending.current === null) return;
        clearTimeout(timer.current);
        const value = pending.current;
        pending.current = null;
        store.actions.setSearchQuery(value);
      }),
    [registerSearchFlush, store],
  );

  const change = (value) => {
    setText(value);
    pending.current = value;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      pending.current = null;
      store.actions.setSearchQuery(value);
    }, SEARCH_DEBOUNCE_MS);
  };
  const onChange = (e) => change(e.target.value);

  // Backspace pressed on the cards: the field takes the focus and the key, with the caret at the
  // end of what it holds.
  useImperativeHandle(editRef, () => ({
    backspace() {
      const input = inputRef && typeof inputRef === 'object' ? inputRef.current : null;
      const value = withoutLastCharacter(input ? input.value : text);
      change(value);
      if (input) {
        input.focus();
        input.value = value;
        input.setSelectionRange(value.length, value.length);
      }
    },
  }));

  return (
    <header className="search-bar">
      <div className="brand">
        <span className="brand__mark">
          <LogoMark />
        </span>
        <img className="brand__wordmark" src={wordmark} alt="Nimbrel" draggable="false" />
      </div>
      <label className="search">
        <span className="search__icon">
          <SearchIcon />
        </span>
        <input
          ref={inputRef}
          className="search__input"
          type="text"
          spellCheck="false"
          autoComplete="off"
          value={text}
          placeholder={t('panel.search.placeholder')}
          aria-label={t('panel.search.ariaLabel')}
          onChange={onChange}
        />
        {searchQuery !== '' && <span className="search__count">{count}</span>}
      </label>
      <nav className="filters">
        {FILTER_BUTTONS.map(([key, label]) => (
          <button
            key={key}
            type="button"
            className={`filter${typeFilter === key ? ' filter--active' : ''}`}
            aria-pressed={typeFilter === key}
            onClick={() => store.actions.setTypeFilter(key)}
          >
            {t(label)}
          </button>
        ))}
      </nav>
      <button
        ref={settingsRef}
        type="button"
        className="icon-button"
        title={t('panel.settingsButton.title')}
        aria-label={t('panel.settingsButton.ariaLabel')}
        onClick={openSettings}
      >
        <GearIcon />
      </button>
    </header>
  );
});
