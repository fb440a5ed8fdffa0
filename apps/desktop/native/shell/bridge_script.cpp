#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace vondo::shell {
namespace {

constexpr const char* kBridge = R"JS(
(() => {
  if (window.__VONDO_SHELL__) return;
  const listeners = new Map();
  const isBinary = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);

  async function invoke(command, args, options) {
    const headers = Object.assign({}, options && options.headers);
    let body;
    if (isBinary(args)) {
      body = args;
      headers['content-type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers['content-type'] = 'application/json';
    }
    let response;
    try {
      response = await fetch('ipc://localhost/' + encodeURIComponent(command), {
        method: 'POST', body, headers, cache: 'no-store',
      });
    } catch (error) {
      throw 'Vondo could not reach its back end: ' + String(error && error.message || error);
    }
    if (!response.ok) throw await response.text();
    if (response.headers.get('vondo-reply') === 'bytes') return await response.arrayBuffer();
    const text = await response.text();
    return text === '' ? null : JSON.parse(text);
  }

  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (message) => handler(message);
    set.add(entry);
    return () => { set.delete(entry); };
  }

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  }

  const emit = (event, payload) => invoke('plugin:event|emit', { event, payload: payload ?? null });
  const emitTo = (target, event, payload) =>
    invoke('plugin:event|emit_to', { target, event, payload: payload ?? null });

  Object.defineProperty(window, '__VONDO_SHELL__', {
    value: Object.freeze({ label: __LABEL__, invoke, listen, emit, emitTo, deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace

std::string bridge_script(const std::string& label) {
  std::string script = kBridge;
  const std::string placeholder = "__LABEL__";
  script.replace(script.find(placeholder), placeholder.size(), nlohmann::json(label).dump());
  return script;
}

}  // namespace vondo::shell
