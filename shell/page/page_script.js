// Injected by the shell into every page at document start. Defines the frozen global
// `window.k7rShell` (see shell/README.md) and the link behaviour: a click on an http(s),
// mailto or tel link whose target is _blank goes to open() instead of navigating.
//
// This file is one function expression. The shell appends the call (page_script.cpp) with
//   names:     the page-facing names of shell/src/page_names.hpp, so each is
//              written once: {global, handler, event, deepest, appQueries, windowQueries};
//   transport: a function of `names` that gives `post(request)`, which returns a promise of
//              the native side's answer {ok, value}, or undefined when the page has no way
//              to the shell (transport_webkit.js, transport_webview2.js).
((names, transport) => {
  "use strict";
  // The shell serves the top document only (WebView2 runs this script in frames too).
  if (window !== window.top) return;
  if (Object.prototype.hasOwnProperty.call(window, names.global)) return;

  const post = transport(names);
  const EVENT = names.event;
  // Taken before any script of the page runs, which could replace them.
  const { stringify, parse } = JSON;
  const DomNode = window.Node;

  const textOf = (error) =>
    error && typeof error.message === "string" ? error.message : String(error);

  // ---- requests as JSON ----
  // The deepest nesting of objects and arrays a request may have, the request itself counted
  // as one level. The native side refuses deeper requests with the same bound.
  const DEEPEST = names.deepest;
  const REFUSED = "the arguments cannot be sent: ";

  // What JSON cannot carry, or would drop or change without a word: refused with the reason,
  // never lost on the way. (WebKit would not deliver a function, a symbol or a DOM node at all,
  // and the request would go unanswered.)
  function unsendable(value) {
    switch (typeof value) {
      case "function":
        return "a function";
      case "symbol":
        return "a symbol";
      case "bigint":
        return "a bigint";
      default:
        return DomNode && value instanceof DomNode ? "a DOM node" : null;
    }
  }

  class Unsendable {
    constructor(reason) {
      this.reason = reason;
    }
  }

  function nestingOf(text) {
    let depth = 0;
    let deepest = 0;
    let quoted = false;
    for (let i = 0; i < text.length; ++i) {
      const c = text[i];
      if (quoted) {
        if (c === "\\") ++i;
        else if (c === '"') quoted = false;
      } else if (c === '"') {
        quoted = true;
      } else if (c === "{" || c === "[") {
        if (++depth > deepest) deepest = depth;
      } else if (c === "}" || c === "]") {
        --depth;
      }
    }
    return deepest;
  }

  // The message as plain JSON data; throws the reason, a text, when it cannot be that.
  function asJson(message) {
    let text;
    try {
      text = stringify(message, (key, value) => {
        const reason = unsendable(value);
        if (reason !== null) throw new Unsendable(reason);
        return value;
      });
    } catch (error) {
      if (error instanceof Unsendable) throw REFUSED + error.reason;
      if (error instanceof RangeError) throw REFUSED + "nested too deeply";
      throw REFUSED + textOf(error);  // a cycle
    }
    if (nestingOf(text) > DEEPEST) throw REFUSED + "nested too deeply";
    return parse(text);
  }

  // The native side answers {ok, value}: a success resolves with the value, a failure rejects
  // with the value itself (for the application's commands a plain string), never an Error.
  // Every request is answered exactly once: what cannot be sent is refused here at once.
  function request(message) {
    if (!post) return Promise.reject("the shell is not available in this page");
    let sent;
    try {
      sent = post(asJson(message));
    } catch (error) {
      return Promise.reject(typeof error === "string" ? error : textOf(error));
    }
    return Promise.resolve(sent).then(
      (answer) => {
        if (answer !== null && typeof answer === "object" && typeof answer.ok === "boolean") {
          if (answer.ok) return answer.value;
          throw answer.value;
        }
        throw "the shell gave no answer";
      },
      (error) => {
        throw textOf(error);
      },
    );
  }

  const isName = (value) => typeof value === "string" && value.length > 0;

  // ---- events ----
  const listeners = new Map();
  window.addEventListener(EVENT, (event) => {
    const detail = event.detail;
    if (detail === null || typeof detail !== "object" || !isName(detail.event)) return;
    const entries = listeners.get(detail.event);
    if (!entries) return;
    for (const entry of [...entries]) {
      try {
        entry({ event: detail.event, payload: detail.payload });
      } catch (error) {
        console.error(error);
      }
    }
  });

  function listen(event, handler) {
    if (!isName(event)) return Promise.reject("an event needs a name");
    if (typeof handler !== "function") return Promise.reject("an event handler is a function");
    const entry = (message) => handler(message);  // one entry per call, removed on its own
    let entries = listeners.get(event);
    if (!entries) listeners.set(event, (entries = new Set()));
    entries.add(entry);
    const stop = () => {
      const current = listeners.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) listeners.delete(event);
    };
    return Promise.resolve(stop);
  }

  function emit(event, payload) {
    if (!isName(event)) return Promise.reject("an event needs a name");
    return request({ kind: "emit", event, payload: payload === undefined ? null : payload }).then(
      () => undefined,
    );
  }

  // ---- process and shell ----
  const exit = (code) => request({ kind: "exit", code });
  function open(address) {
    if (typeof address !== "string") return Promise.reject("an address is a text");
    return request({ kind: "open", address }).then(() => undefined);
  }

  // ---- application and window ----
  const asking = (kind, names) =>
    Object.freeze(
      Object.fromEntries(names.map((query) => [query, () => request({ kind, query })])),
    );

  // `names.windowQueries` are answered for the calling window; the changes below are present
  // so that a page calling them gets the shell's refusal.
  const windowChanges = [
    "create", "show", "hide", "close", "destroy", "center", "setFocus",
    "setSize", "setMinSize", "setMaxSize", "setPosition", "setTitle", "setIcon",
    "setDecorations", "setShadow", "setResizable", "setMaximizable", "setMinimizable",
    "setClosable", "setFullscreen", "maximize", "unmaximize", "toggleMaximize", "minimize",
    "unminimize", "setAlwaysOnTop", "setAlwaysOnBottom", "setSkipTaskbar",
    "setContentProtected", "setCursorIcon", "setCursorPosition", "setCursorVisible",
    "setCursorGrab", "setIgnoreCursorEvents", "startDragging", "startResizeDragging",
    "requestUserAttention", "setProgressBar", "setTheme", "setEnabled", "setBackgroundColor",
  ];

  const shell = Object.freeze({
    invoke(name, args = {}) {
      return request({ kind: "invoke", name, args });
    },
    exit,
    relaunch: () => request({ kind: "relaunch" }),
    listen,
    emit,
    open,
    app: asking("app", [...names.appQueries, "show", "hide"]),
    window: asking("window", [...names.windowQueries, ...windowChanges]),
  });
  Object.defineProperty(window, names.global, {
    value: shell,
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // ---- links ----
  const OUTSIDE = ["http://", "https://", "mailto:", "tel:"];

  function linkClicked(event) {
    if (event.defaultPrevented) return;
    let node = event.target;
    while (node && !(node instanceof HTMLAnchorElement)) node = node.parentElement;
    if (!node) return;
    const address = node.href;
    if (!OUTSIDE.some((start) => address.startsWith(start))) return;
    let target = node.getAttribute("target");
    if (target === null) {
      const base = document.querySelector("base[target]");
      target = base ? base.getAttribute("target") : "";
    }
    if (target.toLowerCase() !== "_blank") return;
    event.preventDefault();
    open(address).catch((error) => console.warn("the link was not opened:", error));
  }

  // The body does not exist yet at document start; the handler goes on it as soon as the
  // parser adds it, before any script of the body runs.
  if (document.body) {
    document.body.addEventListener("click", linkClicked);
  } else {
    const watcher = new MutationObserver(() => {
      if (!document.body) return;
      watcher.disconnect();
      document.body.addEventListener("click", linkClicked);
    });
    watcher.observe(document, { childList: true, subtree: true });
  }
})
