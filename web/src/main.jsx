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

createRoot(document.getElementById('root')).render(
  <React.StrictMode>
    <Panel />
  </React.StrictMode>,
);
