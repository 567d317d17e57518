#pragma once
// The page-side half of the bridge, run at document start before the page's own scripts.

namespace tavelo::shell {

// Calls go out as {cmd, args: JSON text}; every answer comes back as the JSON text of {"ok": value} or
// {"err": text}, so a failure rejects with the plain string instead of WebKit's Error object.
inline constexpr const char* kBridgeScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.tavelo;
  const listeners = new Map();
  // Arguments that cannot be written (a BigInt, a cycle, nesting deeper than the stack) reject like any
  // other failed call, with a plain string: callers handle failures in one place, the promise.
  const describe = (error) => {
    try { return String(error !== null && typeof error === "object" && "message" in error ? error.message : error); }
    catch { return "unknown error"; }
  };
  const invoke = (command, args) => {
    let sent;
    try {
      const cmd = String(command);
      let text;
      try {
        text = args === undefined ? "{}" : JSON.stringify(args);
      } catch (error) {
        return Promise.reject("invalid args for command `" + cmd + "`: " + describe(error));
      }
      sent = channel.postMessage({ cmd, args: text });
    } catch (error) {
      return Promise.reject("invalid bridge call: " + describe(error));
    }
    return sent.then((text) => {
      const answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
      return answer.ok;
    });
  };
  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    return () => { listeners.get(name).delete(entry); };
  };
  const assetUrl = (path) => "asset://localhost/" + encodeURIComponent(String(path));
  // True when someone listened: the shell asks before closing only a page that will answer.
  const dispatch = (event, payloadJson) => {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) return false;
    const payload = JSON.parse(payloadJson);
    for (const handler of [...handlers]) {
      try { handler(payload); } catch (e) { console.error(e); }
    }
    return true;
  };
  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__TAVELO__", fixed(Object.freeze({ invoke, listen, assetUrl })));
  Object.defineProperty(window, "__TAVELO_DISPATCH__", fixed(dispatch));
})();)JS";

}  // namespace tavelo::shell
