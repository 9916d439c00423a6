// The About tab's links: the user guide, and "Send diagnostics" with its dialog and the status
// text beside the link that follows the upload's stages.

export const DIAGNOSTICS_MAX_CHARS = 4000;
export const DIALOG_CLOSE_MS = 200;
export const DIALOG_FOCUS_MS = 50;
const STAGE_TEXT = {
  preparing: 'settingsWindow.diagnosticsPreparing',
  compressing: 'settingsWindow.diagnosticsCompressing',
  uploading: 'settingsWindow.diagnosticsUploading',
  submitting: 'settingsWindow.diagnosticsSubmitting',
};

export function startAboutLinks({ doc, win, invoke, t, logger = win.nbLogger, mac = false }) {
  const $ = (id) => doc.getElementById(id);
  const link = $('diagnostics-link');
  const status = $('diagnostics-status');
  const backdrop = $('diagnostics-backdrop');
  const dialog = backdrop.querySelector('.dialog');
  const text = $('diagnostics-text');
  let running = false;
  let closeTimer = null;

  $('user-guide-link').addEventListener('click', (event) => {
    event.preventDefault();
    invoke('open_user_guide_window', {}).catch((error) => console.error('open_user_guide_window failed:', error));
  });

  const setStatus = (state, value) => {
    if (state) status.dataset.state = state;
    else delete status.dataset.state;
    status.textContent = value;
  };

  function open() {
    if (running) return;
    if (closeTimer !== null) {
      win.clearTimeout(closeTimer);
      closeTimer = null;
    }
    text.value = '';
    backdrop.hidden = false;
    backdrop.classList.remove('closing');
    // The next frame starts the fade and scale in from the hidden state.
    win.requestAnimationFrame(() => backdrop.classList.add('open'));
    win.setTimeout(() => text.focus(), DIALOG_FOCUS_MS);
  }

  function close() {
    if (backdrop.hidden || closeTimer !== null) return;
    backdrop.classList.remove('open');
    backdrop.classList.add('closing');
    closeTimer = win.setTimeout(() => {
      closeTimer = null;
      backdrop.hidden = true;
      backdrop.classList.remove('closing');
    }, DIALOG_CLOSE_MS);
  }

  async function send() {
    if (running) return;
    const message = text.value.trim();
    close();
    running = true;
    link.setAttribute('aria-busy', 'true');
    setStatus(null, t('settingsWindow.diagnosticsPreparing'));
    let unlisten = null;
    const events = win.__NIMBREL__ && win.__NIMBREL__.event;
    if (events && typeof events.listen === 'function') {
      try {
        unlisten = await events.listen('diagnostics-upload-progress', (event) => {
          const payload = event && typeof event === 'object' && 'payload' in event ? event.payload : event;
          const key = payload && STAGE_TEXT[payload.stage];
          if (key && running) setStatus(null, t(key));
        });
      } catch {
        /* no progress texts; the result still shows */
      }
    }
    try {
      const reply = await invoke('upload_diagnostics', { message: message === '' ? null : message });
      const id = reply && reply.feedback_id;
      setStatus('success', t('settingsWindow.diagnosticsSuccess') + (id ? ` (#${id})` : ''));
      const context = {
        feedback_id: id ?? null,
        crash_count: reply && reply.crash_count,
        log_file_count: reply && reply.log_file_count,
        bytes_uploaded: reply && reply.bytes_uploaded,
        has_user_message: message !== '',
      };
      if (logger) logger.info('settings', 'diagnostics upload ok', context);
      else console.info('diagnostics upload ok', context);
    } catch (error) {
      setStatus('error', t('settingsWindow.diagnosticsFailed'));
      if (logger) logger.error('settings', 'diagnostics upload failed', error);
      else console.error('diagnostics upload failed', error);
    } finally {
      running = false;
      link.removeAttribute('aria-busy');
      if (typeof unlisten === 'function') Promise.resolve(unlisten()).catch(() => {});
    }
  }

  link.addEventListener('click', (event) => {
    event.preventDefault();
    open();
  });
  $('diagnostics-cancel').addEventListener('click', close);
  $('diagnostics-send').addEventListener('click', send);
  backdrop.addEventListener('mousedown', (event) => {
    if (!dialog.contains(event.target)) close();
  });
  // The keys work wherever the focus is while the dialog shows (a click on its text moves the
  // focus to the page).
  doc.addEventListener('keydown', (event) => {
    if (backdrop.hidden || closeTimer !== null) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close();
    } else if (event.key === 'Enter' && (mac ? event.metaKey : event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      send();
    }
  });
  text.maxLength = DIAGNOSTICS_MAX_CHARS;

  return { open, close, send, get running() { return running; } };
}
