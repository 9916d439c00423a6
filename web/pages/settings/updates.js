// The software-update card of the About tab. It shows what the native update service reports
// (get_update_status once, then every "update-status" event) and sends its three commands; the
// card changes only through those snapshots.

export const LAST_CHECKED_REFRESH_MS = 30000;

export const INITIAL_STATUS = Object.freeze({
  checking: false,
  available: false,
  downloading: false,
  downloaded: false,
  version: null,
  progress: 0,
  error: null,
  last_check_at: null,
  release_notes: null,
  downloaded_bytes: 0,
  total_bytes: null,
  error_step: null,
});

// The leading digits of the first three dot-separated parts (0 when a part has none or is
// missing), compared in order; the native side orders versions the same way.
export function versionParts(text) {
  const pieces = String(text ?? '').split('.').slice(0, 3);
  const parts = [0, 0, 0];
  pieces.forEach((piece, i) => {
    const digits = /^[0-9]+/.exec(piece);
    parts[i] = digits ? Number(digits[0]) : 0;
  });
  return parts;
}

export function compareVersions(a, b) {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < 3; i += 1) {
    if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// One of the nine card states; the first rule that matches wins. A failed download and a failed
// check are told apart by the step the native side names, so that the card names the step
// that failed.
export function deriveUpdateState(status, currentVersion) {
  if (!status) return 'idle';
  if (status.checking) return 'checking';
  if (status.available && status.version && currentVersion && compareVersions(status.version, currentVersion) < 0) {
    return 'downgrade-blocked';
  }
  if (status.downloaded) return 'downloaded';
  if (status.downloading) return 'downloading';
  if (status.error) return status.error_step === 'download' ? 'download-error' : 'error';
  if (status.available) return 'available';
  if (status.last_check_at) return 'up-to-date';
  return 'idle';
}

export function formatBytes(value) {
  if (value === null || value === undefined || !Number.isFinite(value)) return '—';
  if (value < 1024) return `${value} B`;
  if (value < 1048576) return `${(value / 1024).toFixed(1)} KB`;
  if (value < 1073741824) return `${(value / 1048576).toFixed(1)} MB`;
  return `${(value / 1073741824).toFixed(2)} GB`;
}

// The last-checked line for a check time and the page's clock, both in Unix seconds.
export function lastCheckedText(t, lastCheckAt, nowSeconds) {
  const key = 'settingsWindow.updates.';
  if (!lastCheckAt) return t(`${key}metaLastCheckedNever`);
  const d = Math.max(0, Math.floor(nowSeconds - lastCheckAt));
  if (d < 5) return t(`${key}metaLastCheckedJustNow`);
  if (d < 60) return t(`${key}metaLastCheckedSecs`, { n: d });
  const m = Math.floor(d / 60);
  if (m < 60) return t(`${key}metaLastCheckedMins`, { n: m });
  const h = Math.floor(m / 60);
  if (h < 24) return t(`${key}metaLastCheckedHours`, { n: h });
  return t(`${key}metaLastCheckedDays`, { n: Math.floor(h / 24) });
}

// What each state shows: headline and subline keys, the action (label, style, command), and
// whether the version pills, the progress row and the release notes appear.
const STATES = {
  idle: { head: 'stateIdle', sub: 'stateIdleSubline', action: 'actionCheck', style: 'primary', run: 'check' },
  checking: { head: 'stateChecking', sub: 'stateCheckingSubline', action: 'actionChecking', style: 'primary', busy: true, progress: 'querying' },
  'up-to-date': { head: 'stateUpToDate', sub: 'stateUpToDateSubline', action: 'actionCheckAgain', style: 'ghost', run: 'check' },
  available: { head: 'stateAvailable', sub: 'stateAvailableSubline', action: 'actionDownload', style: 'primary', run: 'download', pills: 'normal', notes: true },
  downloading: { head: 'stateDownloading', sub: 'stateDownloadingSubline', action: 'actionDownloading', style: 'primary', busy: true, pills: 'normal', progress: 'bar', notes: true },
  downloaded: { head: 'stateDownloaded', sub: 'stateDownloadedSubline', action: 'actionRestart', style: 'blue', run: 'install', pills: 'normal', notes: true },
  error: { head: 'stateError', sub: 'stateErrorSubline', action: 'actionRetry', style: 'primary', run: 'check', detail: true },
  // A fresh check fetches the release's description again before another download.
  'download-error': { head: 'stateDownloadError', sub: 'stateDownloadErrorSubline', action: 'actionRetry', style: 'primary', run: 'check', detail: true },
  'downgrade-blocked': { head: 'stateDowngradeBlocked', sub: 'stateDowngradeBlockedSubline', action: 'actionCheckAgain', style: 'ghost', run: 'check', pills: 'reversed' },
};

const COMMANDS = {
  check: ['check_update', '[updates] check failed'],
  download: ['download_update', '[updates] download failed'],
  install: ['install_update', '[updates] install failed'],
};

export function startUpdateCard({ doc, win, invoke, t, nowSeconds = () => Date.now() / 1000, refreshMs = LAST_CHECKED_REFRESH_MS }) {
  const $ = (id) => doc.getElementById(id);
  const card = $('update-card');
  const key = (name) => `settingsWindow.updates.${name}`;
  let status = { ...INITIAL_STATUS };
  let currentVersion = '';
  let state = 'idle';

  function renderLastChecked() {
    $('update-last-checked').textContent = lastCheckedText(t, status.last_check_at, nowSeconds());
  }

  function render() {
    state = deriveUpdateState(status, currentVersion);
    const view = STATES[state];
    const version = status.version || '?';
    card.dataset.state = state;
    $('update-headline').textContent = t(key(view.head), { version });
    $('update-subline').textContent = t(key(view.sub));

    const button = $('update-action');
    button.dataset.style = view.style;
    button.disabled = Boolean(view.busy);
    button.setAttribute('aria-busy', view.busy ? 'true' : 'false');
    $('update-action-label').textContent = t(key(view.action));
    $('update-action-spinner').hidden = !view.busy;

    const pills = $('update-versions');
    pills.hidden = !view.pills;
    pills.dataset.order = view.pills || '';
    if (view.pills === 'reversed') {
      $('update-pill-first').textContent = `Server: v${version}`;
      $('update-pill-second').textContent = `You: v${currentVersion}`;
      $('update-pill-second').classList.remove('is-new');
    } else if (view.pills) {
      $('update-pill-first').textContent = `v${currentVersion}`;
      $('update-pill-second').textContent = `v${version}`;
      $('update-pill-second').classList.add('is-new');
    }

    const progress = $('update-progress');
    progress.hidden = !view.progress;
    progress.dataset.mode = view.progress || '';
    if (view.progress === 'querying') {
      $('update-progress-label').textContent = t(key('progressQuerying'));
      $('update-progress-value').textContent = '';
      $('update-progress-fill').style.width = '';
    } else if (view.progress === 'bar') {
      const pct = Math.min(100, Math.max(0, Number(status.progress) || 0));
      $('update-progress-fill').style.width = `${pct}%`;
      $('update-progress-label').textContent = status.total_bytes
        ? t(key('progressBytes'), { downloaded: formatBytes(status.downloaded_bytes), total: formatBytes(status.total_bytes) })
        : t(key('progressBytesUnknown'), { downloaded: formatBytes(status.downloaded_bytes) });
      $('update-progress-value').textContent = t(key('progressPct'), { pct: Math.round(Number(status.progress) || 0) });
    }

    const detail = $('update-error');
    detail.hidden = !(view.detail && status.error);
    detail.textContent = view.detail && status.error ? String(status.error) : '';

    const notes = $('update-notes');
    const showNotes = Boolean(view.notes && status.release_notes);
    notes.hidden = !showNotes;
    if (showNotes) {
      $('update-notes-toggle').textContent = t(key('releaseNotesToggle'), { version });
      $('update-notes-body').textContent = String(status.release_notes);
    }
    renderLastChecked();
  }

  function apply(snapshot) {
    status = { ...INITIAL_STATUS, ...(snapshot && typeof snapshot === 'object' ? snapshot : {}) };
    render();
  }

  function run(action) {
    const [command, warning] = COMMANDS[action];
    return Promise.resolve()
      .then(() => invoke(command, {}))
      .catch((error) => console.warn(warning, error));
  }

  $('update-action').addEventListener('click', () => {
    const view = STATES[state];
    if ($('update-action').disabled || !view.run) return;
    run(view.run);
  });
  $('update-check-link').addEventListener('click', (event) => {
    event.preventDefault();
    run('check');
  });

  render();
  const timer = win.setInterval(renderLastChecked, refreshMs);

  const events = win.__NIMBREL__ && win.__NIMBREL__.event;
  if (events && typeof events.listen === 'function') {
    Promise.resolve()
      .then(() => events.listen('update-status', (event) => apply(event && event.payload !== undefined ? event.payload : {})))
      .catch(() => console.warn('[updates] failed to subscribe to update-status events'));
  }

  const ready = (async () => {
    try {
      const app = win.__NIMBREL__ && win.__NIMBREL__.app;
      currentVersion = app && typeof app.getVersion === 'function' ? String(await app.getVersion()) : '';
    } catch {
      currentVersion = '';
    }
    try {
      apply((await invoke('get_update_status', {})) || {});
    } catch {
      apply(INITIAL_STATUS);
    }
  })();

  return {
    ready,
    state: () => state,
    apply,
    stop: () => win.clearInterval(timer),
  };
}
