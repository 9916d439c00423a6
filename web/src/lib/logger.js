// The page logger and error hooks every page of the program shares (public/log.js, which the plain
// pages load as a classic script): lines go to the console and to the native log; uncaught
// errors and rejections become crash records. The panel passes its own bridge call as `send`.
import '../../public/log.js';

const shared = (typeof window !== 'undefined' ? window : globalThis).__NimbrelLogger;

// Cuts a text to at most max UTF-16 units without splitting a surrogate pair.
export const cutText = shared.cut;
// An error as the log shows it: its stack, else "<name>: <message>", a text as itself, anything
// else as JSON.
export const serializeError = shared.serializeError;
export const formatMessage = shared.formatMessage;
export const createLogger = shared.createLogger;

export function installGlobalErrorHandlers(target, logger, send, win = typeof window !== 'undefined' ? window : null) {
  shared.installErrorHooks(target, logger, send, win);
}
