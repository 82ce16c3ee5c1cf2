// The command bridge, put into the page before any of the page's scripts.
// It defines one frozen global, __TAVINDB__, whose invoke(name, args,
// generation, view) sends {"cmd": name, "args": args} as a JSON text, with
// "generation": the given number beside them when it is a whole number of
// at least 0 (the generation of the workspace the page holds its view of),
// and "view": {"table", "search", "limit"} when given one of two texts and
// such a number (the view the page shows), and returns a promise of the command's result, or of its error text as a
// plain string.
//
// The transport is globalThis.__tavindbTransport, a function taking the JSON
// text and returning a promise of the reply's JSON text, installed before
// this script runs: by the window host (bridge-transport.js, which alone
// holds the key the host wants in front of every message), or by a test
// harness of its own.
(function () {
  'use strict';
  // Taken now, so that nothing the page does later changes how calls travel.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;

  let transport = null;
  const injected = globalThis.__tavindbTransport;
  if (typeof injected === 'function') {
    transport = injected;
    delete globalThis.__tavindbTransport;
  }

  function errorText(reason) {
    if (typeof reason === 'string') return reason;
    if (reason && typeof reason.message === 'string') return reason.message;
    return String(reason);
  }

  const isSafeInteger = Number.isSafeInteger;

  function isView(view) {
    return view !== null && typeof view === 'object' && typeof view.table === 'string' &&
      typeof view.search === 'string' && isSafeInteger(view.limit) && view.limit >= 0;
  }

  function invoke(name, args, generation, view) {
    return new PromiseCtor(function (resolve, reject) {
      if (!transport) {
        reject('TavinDB bridge: no message channel to the application.');
        return;
      }
      let text;
      try {
        const message = { cmd: name, args: args === undefined ? {} : args };
        if (isSafeInteger(generation) && generation >= 0) message.generation = generation;
        if (isView(view)) message.view = { table: view.table, search: view.search, limit: view.limit };
        text = stringify(message);
      } catch (e) {
        reject(errorText(e));
        return;
      }
      let posted;
      try {
        posted = transport(text);
      } catch (e) {
        reject(errorText(e));
        return;
      }
      PromiseCtor.resolve(posted).then(
        function (reply) {
          try {
            resolve(parse(reply));
          } catch (e) {
            reject(errorText(e));
          }
        },
        function (reason) { reject(errorText(reason)); });
    });
  }

  defineProperty(globalThis, '__TAVINDB__', {
    value: freeze({ invoke: freeze(invoke) }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
