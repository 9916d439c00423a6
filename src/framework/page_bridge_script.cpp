#include "framework/page_bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace nimbrel::framework {
namespace {

// The page side of the bridge. Pages reach native code only through window.__NIMBREL__:
//   core.invoke(command, args)        -> Promise of the command's JSON answer; rejects with its error
//   core.convertFileSrc(path)         -> the asset-scheme address of a local file
//   event.listen(name, handler)       -> Promise of an unlisten function; handler({event, id, payload})
//   event.once(name, handler), event.unlisten(name, id), event.emit(...) (refused: pages emit nothing)
//   window.label, window.transparent
//   app.getVersion(), app.getName(), app.getIdentifier()
//   deepLink.getCurrent(), autostart.enable(), autostart.disable(), autostart.isEnabled()
// Calls are POSTed to the reserved path of the application scheme; the native side learns the
// calling view from the request, so nothing here can claim another window.
constexpr std::string_view kBridge = R"JS(
(function () {
  "use strict";
  if (window.__NIMBREL__) return;
  var boot = window.__NIMBREL_BOOT__ || {};
  try { delete window.__NIMBREL_BOOT__; } catch (e) { /* not configurable: leave it */ }

  var IPC_BASE = "app://localhost/__nimbrel_ipc__/";
  var ASSET_BASE = "asset://localhost/";

  function describe(error) {
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function invoke(command, args) {
    if (typeof command !== "string") return Promise.reject("invalid command name");
    var body;
    try {
      body = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject("invalid args: " + describe(e));
    }
    return fetch(IPC_BASE + encodeURIComponent(command), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: body,
      cache: "no-store"
    }).then(function (response) {
      return response.text().then(function (text) {
        var value = null;
        if (text.length > 0) {
          try { value = JSON.parse(text); } catch (e) { value = text; }
        }
        if (response.ok) return value;
        throw value;
      });
    }, function (error) {
      throw "bridge unavailable: " + describe(error);
    });
  }

  var handlers = new Map();
  var nextHandlerId = 1;

  function unlisten(event, id) {
    if (!handlers.delete(id)) return Promise.resolve();
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("the handler must be a function");
    var id = nextHandlerId++;
    handlers.set(id, { event: event, handler: handler });
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function () {
      return function () { return unlisten(event, id); };
    }, function (error) {
      handlers.delete(id);
      throw error;
    });
  }

  function once(event, handler) {
    var done = false;
    var stop = null;
    return listen(event, function (e) {
      if (done) return;
      done = true;
      unlisten(event, e.id);
      handler(e);
    }).then(function (fn) { stop = fn; return stop; });
  }

  function deliver(event, payload) {
    handlers.forEach(function (entry, id) {
      if (entry.event !== event) return;
      try {
        entry.handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error("event handler for " + event + " failed:", e);
      }
    });
  }

  function convertFileSrc(path) {
    return ASSET_BASE + encodeURIComponent(String(path));
  }

  function op(name) {
    return function (args) { return invoke(name, args); };
  }

  var api = {
    core: Object.freeze({ invoke: invoke, convertFileSrc: convertFileSrc }),
    event: Object.freeze({
      listen: listen,
      once: once,
      unlisten: unlisten,
      emit: function (event, payload) { return invoke("plugin:event|emit", { event: event, payload: payload }); },
      emitTo: function (target, event, payload) {
        return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload });
      }
    }),
    window: Object.freeze({ label: String(boot.label || ""), transparent: !boot.opaque }),
    app: Object.freeze({
      getVersion: op("plugin:app|version"),
      getName: op("plugin:app|name"),
      getIdentifier: op("plugin:app|identifier")
    }),
    deepLink: Object.freeze({ getCurrent: op("plugin:deep-link|get_current") }),
    autostart: Object.freeze({
      enable: op("plugin:autostart|enable"),
      disable: op("plugin:autostart|disable"),
      isEnabled: op("plugin:autostart|is_enabled")
    })
  };
  Object.defineProperty(window, "__NIMBREL__", { value: Object.freeze(api), enumerable: false });
  Object.defineProperty(window, "__NIMBREL_IPC__", { value: Object.freeze({ deliver: deliver }), enumerable: false });

  if (boot.opaque) {
    var mark = function () {
      var root = document.documentElement;
      if (!root) return false;
      root.classList.add(boot.opaqueClass);
      return true;
    };
    if (!mark()) {
      var observer = new MutationObserver(function () { if (mark()) observer.disconnect(); });
      observer.observe(document, { childList: true });
    }
  }
})();
)JS";

#if defined(NIMBREL_TEST_BUILD)
// Test builds: every policy violation of a page reaches the log as an error line
// "[csp] policy violation: ...", so the end-to-end tests can fail on any report.
constexpr std::string_view kPolicyReporter = R"JS(
(function () {
  "use strict";
  var seen = [];
  Object.defineProperty(window, "__NIMBREL_POLICY_VIOLATIONS__", { value: seen, enumerable: false });
  document.addEventListener("securitypolicyviolation", function (e) {
    var text = e.effectiveDirective + " blocked " + (e.blockedURI || "inline") + " in " +
      (e.sourceFile || e.documentURI) + ":" + e.lineNumber;
    seen.push(text);
    window.__NIMBREL__.core.invoke("record_frontend_log",
      { level: "error", target: "csp", message: "policy violation: " + text }).catch(function () {});
  });
})();
)JS";
#endif

}  // namespace

std::string json_for_script(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string page_bootstrap_script(std::string_view window_label, bool opaque) {
    nlohmann::json boot = {{"label", std::string(window_label)},
                           {"opaque", opaque},
                           {"opaqueClass", std::string(kOpaqueWindowClass)}};
    std::string script = "window.__NIMBREL_BOOT__ = " + json_for_script(boot) + ";\n";
    script += kBridge;
#if defined(NIMBREL_TEST_BUILD)
    script += kPolicyReporter;
#endif
    return script;
}

std::string event_delivery_script(std::string_view event, const nlohmann::ordered_json& payload) {
    return "window.__NIMBREL_IPC__ && window.__NIMBREL_IPC__.deliver(" + json_for_script(std::string(event)) + ", " +
           json_for_script(payload) + ");";
}

}  // namespace nimbrel::framework
