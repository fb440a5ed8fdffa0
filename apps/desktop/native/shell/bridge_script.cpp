/*
 * Builds the JavaScript that connects a page to the shell, as one constant script with the
 * window's label filled in. A call from the page leaves through invoke, either as a script message
 * or as a POST, and its promise settles with JSON, an ArrayBuffer or a thrown error text. In the
 * other direction the shell calls deliver for events and deliverChannel for raw bytes, which look
 * up the handlers that listen and channel registered. Both tables live inside the script's
 * closure, so they belong to one page load and start empty after a reload.
 */
#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace vondo::shell {
namespace {

// The script returns at once if the global exists, since the property is not configurable and
// defining it again would throw. In a script message the first newline separates command from
// arguments: JSON.stringify escapes newlines, so neither part can contain a raw one. listen wraps
// each handler in a new function, so a handler registered twice is called twice and each returned
// function removes just its own entry. deliver walks a copy of the set, so handlers may
// unsubscribe during delivery, and one that throws does not stop the rest. Channel ids count up
// from 1, and the first channel is serialized as "__CHANNEL__:1".
constexpr const char* kBridge = R"JS(
(() => {
  if (window.__VONDO_SHELL__) return;
  const listeners = new Map();
  const isBinary = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);

  // JSON commands without request headers go as script messages to the shell's "vondo" handler, which
  // answers "j" and JSON text, "e" and an error text, or "b" and the token of raw bytes fetched over the
  // "ipc" scheme; the rest goes over that scheme. Both reach the same checks and commands.
  const messages = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vondo;
  const post = messages ? messages.postMessage.bind(messages) : null;

  async function fetchBytes(token) {
    let response;
    try {
      response = await fetch('ipc://localhost/!reply/' + token, {method: 'POST', cache: 'no-store'});
    } catch (error) {
      throw 'Vondo could not reach its back end: ' + String(error && error.message || error);
    }
    if (!response.ok) throw await response.text();
    return await response.arrayBuffer();
  }

  async function invoke(command, args, options) {
    if (post && !isBinary(args) && !(options && options.headers)) {
      const message = JSON.stringify(String(command)) + '\n' + JSON.stringify(args === undefined ? {} : args);
      let reply;
      try {
        reply = await post(message);
      } catch (error) {
        throw 'Vondo could not reach its back end: ' + String(error && error.message || error);
      }
      if (reply[0] === 'e') throw reply.slice(1);
      if (reply[0] === 'b') return await fetchBytes(reply.slice(1));
      return JSON.parse(reply.slice(1));
    }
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

  // `sender` is the label of the window that emitted the event, as the shell knows it; null when the
  // back end sent it.
  function deliver(event, payload, sender) {
    const set = listeners.get(event);
    if (!set) return;
    const from = typeof sender === 'string' ? sender : null;
    for (const handler of Array.from(set)) {
      try { handler({ event, payload, sender: from }); } catch (error) { console.error(error); }
    }
  }

  // Byte channels: a page hands a channel to a command as a named argument; the back end then sends
  // it messages of raw bytes, each delivered to the handler as an ArrayBuffer.
  const channels = new Map();
  let nextChannel = 1;
  function channel(handler) {
    const id = nextChannel++;
    channels.set(id, handler);
    return Object.freeze({ id, toJSON: () => '__CHANNEL__:' + id, close: () => channels.delete(id) });
  }
  function deliverChannel(id, base64) {
    const handler = channels.get(id);
    if (!handler) return;
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    try { handler(bytes.buffer); } catch (error) { console.error(error); }
  }

  const emit = (event, payload) => invoke('plugin:event|emit', { event, payload: payload ?? null });
  const emitTo = (target, event, payload) =>
    invoke('plugin:event|emit_to', { target, event, payload: payload ?? null });

  Object.defineProperty(window, '__VONDO_SHELL__', {
    value: Object.freeze({ label: __LABEL__, invoke, listen, emit, emitTo, deliver, channel, deliverChannel }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace

std::string bridge_script(const std::string& label) {
  std::string script = kBridge;
  const std::string placeholder = "__LABEL__";
  // Only the first occurrence is replaced, so the placeholder must stand in the script exactly
  // once; if it were absent, replace would throw std::out_of_range. Dumping the label as JSON adds
  // the quotes and escapes, so main becomes "main" and a label holding a quote still forms one
  // valid string literal.
  script.replace(script.find(placeholder), placeholder.size(), nlohmann::json(label).dump());
  return script;
}

}  // namespace vondo::shell
