import React, { useEffect, useRef, useState } from 'react';

import { useFiltered, usePanel, useStoreState, useT } from './context.js';

export const CONFIRM_MS = 3000;

export function Footer() {
  const t = useT();
  const { store } = usePanel();
  const clips = useFiltered();
  const { typeFilter } = useStoreState();
  const [confirming, setConfirming] = useState(false);
  const timer = useRef(null);

  useEffect(() => () => clearTimeout(timer.current), []);

  if (clips.length === 0) return null;
  const pinned = clips.reduce((n, c) => n + (c.is_pinned ? 1 : 0), 0);

  const onClear = () => {
    clearTimeout(timer.current);
    if (confirming) {
      setConfirming(false);
      store.actions.clearHistory();
      return;
    }
    setConfirming(true);
    timer.current = setTimeout(() => setConfirming(false), CONFIRM_MS);
  };

  return (
    <footer className="footer">
      <span className="footer__count">
        {t('panel.footer.clipCount', { count: clips.length })}
        {pinned > 0 && typeFilter !== 'pinned' && ` ${t('panel.footer.pinnedCount', { count: pinned })}`}
      </span>
      {typeFilter === null && (
        <button type="button" className={`footer__clear${confirming ? ' footer__clear--confirm' : ''}`} onClick={onClear}>
          {t(confirming ? 'panel.footer.confirmClear' : 'panel.footer.clearAll')}
        </button>
      )}
    </footer>
  );
}

export function Toast() {
  const { toastMessage } = useStoreState();
  if (!toastMessage) return null;
  return (
    <div className="toast" role="status">
      {toastMessage}
    </div>
  );
}
