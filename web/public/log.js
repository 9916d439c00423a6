// The page logger: mirrors a page's log lines into the program's log and reports uncaught page
// errors as crash records. A classic script (not a module) so that a page can load it first and
// install its error hooks before any of its own code runs:
//   <script src="./log.js"></script>
//   <script>installGlobalErrorHandlers('settings');</script>
(function (root) {
  'use strict';

  var MAX_MESSAGE = 4 * 1024; // UTF-16 code units
  var MAX_STACK = 8 * 1024;

  function bridge() {
    var api = root.__NIMBREL__;
    return api && api.core && typeof api.core.invoke === 'function' ? api.core : null;
  }

  // The page's own road to the native side; without the bridge there is nobody to tell.
  function bridgeSend(command, args) {
    var core = bridge();
    return core ? core.invoke(command, args) : undefined;
  }

  // Sends a command and forgets it: logging never waits and never fails its caller.
  function forget(send, command, args) {
    try {
      var pending = send(command, args);
      if (pending && typeof pending.catch === 'function') pending.catch(function () {});
    } catch (e) {
      /* the bridge refused synchronously: nothing to do */
    }
  }

  // Cuts text to at most max code units without leaving the first half of a surrogate pair.
  function cut(text, max) {
    if (text.length <= max) return text;
    var end = max;
    var last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
    return text.slice(0, end);
  }

  function serializeError(error) {
    if (error instanceof Error) {
      if (error.stack) return String(error.stack);
      return error.name + ': ' + error.message;
    }
    if (typeof error === 'string') return error;
    try {
      var json = JSON.stringify(error);
      if (json !== undefined) return json;
    } catch (e) {
      /* a cycle or a throwing toJSON: fall back to the plain text form */
    }
    return String(error);
  }

  // A log line's text: the message, its context as JSON after a space, cut to the limit.
  function formatMessage(message, context) {
    var text = String(message);
    if (context !== undefined && context !== null) {
      try {
        var json = JSON.stringify(context);
        if (json !== undefined) text += ' ' + json;
      } catch (e) {
        /* the context cannot be written as JSON: the message alone */
      }
    }
    return cut(text, MAX_MESSAGE);
  }

  function consoleWrite(level, line) {
    var c = root.console;
    if (!c) return;
    try {
      if (level === 'error') c.error(line);
      else if (level === 'warn') c.warn(line);
      else if (level === 'debug' || level === 'trace') c.debug(line);
      else c.info(line);
    } catch (e) {
      /* a console that throws must not break the page */
    }
  }

  // A logger whose lines go to the console and, through send(command, args), to the native log.
  function createLogger(send) {
    function write(level, target, message, context) {
      try {
        var text = formatMessage(message, context);
        consoleWrite(level, '[' + target + '] ' + text);
        forget(send, 'record_frontend_log', { level: level, target: String(target), message: text });
      } catch (e) {
        /* logging never throws */
      }
    }
    return {
      trace: function (target, message, context) { write('trace', target, message, context); },
      debug: function (target, message, context) { write('debug', target, message, context); },
      info: function (target, message, context) { write('info', target, message, context); },
      warn: function (target, message, context) { write('warn', target, message, context); },
      error: function (target, message, error) {
        var context = error === null || error === undefined ? undefined : { err: serializeError(error) };
        write('error', target, message, context);
      },
    };
  }

  var installed = false;

  function stackOf(error) {
    return error instanceof Error && error.stack ? cut(String(error.stack), MAX_STACK) : undefined;
  }

  // Reports the uncaught errors and rejections of win through logger and send, once per page.
  function installErrorHooks(tag, logger, send, win) {
    if (installed || !win || typeof win.addEventListener !== 'function') return;
    installed = true;
    var target = String(tag);

    function reportCrash(kind, message, location, stack) {
      var args = { kind: kind, message: cut(message, MAX_MESSAGE) };
      if (location !== undefined) args.location = location;
      if (stack !== undefined) args.stack = stack;
      forget(send, 'record_frontend_crash', args);
    }

    win.addEventListener('error', function (event) {
      try {
        var error = event.error;
        var message = event.message || (error !== undefined && error !== null ? String(error) : '') || 'Error';
        var location = event.filename && event.lineno ? event.filename + ':' + event.lineno + ':' + (event.colno || 0) : undefined;
        logger.error(target, message, error);
        reportCrash('frontend_uncaught', message, location, stackOf(error));
      } catch (e) {
        /* the hook itself must never throw */
      }
    });

    win.addEventListener('unhandledrejection', function (event) {
      try {
        var reason = event.reason;
        var message = reason instanceof Error ? reason.message : String(reason);
        logger.error(target, 'unhandled rejection: ' + message, reason);
        reportCrash('frontend_unhandled_rejection', message, undefined, stackOf(reason));
      } catch (e) {
        /* the hook itself must never throw */
      }
    });
  }

  var logger = createLogger(bridgeSend);

  function installGlobalErrorHandlers(tag) {
    installErrorHooks(tag, logger, bridgeSend, root);
  }

  // The panel's bundle builds its logger from the same parts (src/lib/logger.js).
  var api = {
    logger: logger,
    installGlobalErrorHandlers: installGlobalErrorHandlers,
    createLogger: createLogger,
    installErrorHooks: installErrorHooks,
    cut: cut,
    serializeError: serializeError,
    formatMessage: formatMessage,
  };
  root.__NimbrelLogger = api;
  root.nbLogger = logger;
  root.installGlobalErrorHandlers = installGlobalErrorHandlers;
})(typeof window !== 'undefined' ? window : globalThis);
