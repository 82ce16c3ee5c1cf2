// The window host's transport for the command bridge, put into the top frame
// only and ahead of bridge.js. The host writes the bridge key in as the
// argument below when the program starts; every message goes out as
// "KEY\nTEXT", and the host refuses any message without the key in front.
// Everything it uses is taken before the page's first script runs; the page
// cannot reach the key, only the transport the bridge script takes.
(function (key) {
  'use strict';
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const handler = handlers && handlers['tavindb'];
  if (!handler || typeof handler.postMessage !== 'function') return;
  const post = handler.postMessage.bind(handler);
  globalThis.__tavindbTransport = function (text) { return post(key + '\n' + text); };
})('TAVINDB_BRIDGE_KEY');
