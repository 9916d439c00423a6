// The page logger and error hooks every page of the program shares: lines go to the console and
// to the native log; uncaught errors and rejections become crash records.

const MAX_MESSAGE = 4096;
const MAX_STACK = 8192;

// Cuts a text to at most max UTF-16 units without splitting a surrogate pair.
export function cutText(text, max) {
  if (text.length <= max) return text;
  let end = max;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

// An error as the log shows it: its stack, else "<name>: <message>", a text as itself, anything
// else as JSON.
export function serializeError(error) {
  if (error instanceof Error) return error.stack || `${error.name}: ${error.message}`;
  if (typeof error === 'string') return error;
  try {
    const json = JSON.stringify(error);
    return json === undefined ? String(error) : json;
  } catch {
    return String(error);
  }
}

export function formatMessage(message, details) {
  if (details === undefined) return cutText(String(message), MAX_MESSAGE);
  let extra;
  try {
    extra = JSON.stringify(details);
  } catch {
    extra = undefined;
  }
  return cutText(extra === undefined ? String(message) : `${message} ${extra}`, MAX_MESSAGE);
}

const CONSOLE = { error: 'error', warn: 'warn', debug: 'debug', trace: 'debug', info: 'info' };

export function createLogger(send) {
  const write = (level, target, message, details) => {
    try {
      const text = formatMessage(message, details);
      const channel = CONSOLE[level] || 'info';
      // eslint-disable-next-line no-console
      console[channel](`[${target}] ${text}`);
      Promise.resolve(send('record_frontend_log', { level, target, message: text })).catch(() => {});
    } catch {
      // Logging never fails the page.
    }
  };
  return {
    trace: (target, message, details) => write('trace', target, message, details),
    debug: (target, message, details) => write('debug', target, message, details),
    info: (target, message, details) => write('info', target, message, details),
    warn: (target, message, details) => write('warn', target, message, details),
    error: (target, message, error) =>
      write('error', target, message, error === undefined || error === null ? undefined : { err: serializeError(error) }),
  };
}

let hooksInstalled = false;

export function installGlobalErrorHandlers(target, logger, send, win = typeof window !== 'undefined' ? window : null) {
  if (hooksInstalled || !win) return;
  hooksInstalled = true;
  win.addEventListener('error', (event) => {
    try {
      const error = event.error;
      const message = event.message || (error !== undefined && error !== null ? String(error) : '') || 'Error';
      const location = event.filename && event.lineno ? `${event.filename}:${event.lineno}:${event.colno || 0}` : undefined;
      const stack = error instanceof Error && error.stack ? cutText(error.stack, MAX_STACK) : undefined;
      logger.error(target, message, error);
      const record = { kind: 'frontend_uncaught', message: cutText(message, MAX_MESSAGE) };
      if (location) record.location = location;
      if (stack) record.stack = stack;
      Promise.resolve(send('record_frontend_crash', record)).catch(() => {});
    } catch {
      // The hook never throws.
    }
  });
  win.addEventListener('unhandledrejection', (event) => {
    try {
      const reason = event.reason;
      const message = reason instanceof Error ? reason.message : String(reason);
      const stack = reason instanceof Error && reason.stack ? cutText(reason.stack, MAX_STACK) : undefined;
      logger.error(target, `unhandled rejection: ${message}`, reason);
      const record = { kind: 'frontend_unhandled_rejection', message: cutText(message, MAX_MESSAGE) };
      if (stack) record.stack = stack;
      Promise.resolve(send('record_frontend_crash', record)).catch(() => {});
    } catch {
      // The hook never throws.
    }
  });
}
