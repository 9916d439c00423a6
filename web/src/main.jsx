import React from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import wordmark from './logo-wordmark.svg';

// The clip panel mounts here; until it exists the page shows the word-mark only.
function Panel() {
  return (
    <main className="panel">
      <img className="panel__wordmark" src={wordmark} alt="Nimbrel" />
    </main>
  );
}

// Hiding is the page's answer: the native side announces "window-will-hide" and the page asks
// for the hide, as it does on Escape.
const host = window.__NIMBREL__;
if (host) {
  const hide = () => host.core.invoke('do_hide_window').catch(() => {});
  host.event.listen('window-will-hide', hide);
  window.addEventListener('keydown', (e) => { if (e.key === 'Escape') hide(); });
}

createRoot(document.getElementById('root')).render(
  <React.StrictMode>
    <Panel />
  </React.StrictMode>,
);
