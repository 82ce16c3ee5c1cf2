// The window host's transport for the command bridge, put into the top frame
// only and ahead of bridge.js. The host writes the bridge key in as the
// argument below when the program starts; every message goes out as
// "KEY\nTEXT", and the host refuses any message without the key in front.
// Everything it uses is taken before the page's first script runs; the page
// cannot reach the key, only the transport the bridge script takes.
//
// A command's rejection comes back as an Error whose message is the JSON
// text {"kind": KIND, "text": TEXT}; the transport rejects with
// {message: TEXT, kind: KIND} in its place. The host's own refusals come as
// plain text and are passed on as they came.
(function (key) {
  'use strict';
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const handler = handlers && handlers['tavindb'];
  if (!handler || typeof handler.postMessage !== 'function') return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const PromiseCtor = Promise;

  function rejection(reason) {
    const message = reason && reason.message;
    if (typeof message !== 'string' || message[0] !== '{') return reason;
    let parsed;
    try {
      parsed = parse(message);
    } catch (e) {
      return reason;
    }
    if (!parsed || typeof parsed.kind !== 'string' || typeof parsed.text !== 'string') return reason;
    return { message: parsed.text, kind: parsed.kind };
  }

  globalThis.__tavindbTransport = function (text) {
    return PromiseCtor.resolve(post(key + '\n' + text)).then(undefined,
      function (reason) { throw rejection(reason); });
  };
})('TAVINDB_BRIDGE_KEY');
