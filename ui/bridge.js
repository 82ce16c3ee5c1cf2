// The command bridge, put into the page before any of the page's scripts.
// It defines one frozen global, __TAVINDB__, whose invoke(name, args,
// generation, view) sends {"cmd": name, "args": args} as a JSON text, with
// "generation": the given number beside them when it is a whole number of
// at least 0 (the generation of the workspace the page holds its view of),
// and "view": {"table", "search", "limit"} when given one of two texts and
// such a number (the view the page shows), and returns a promise of the command's result, or of its error text as a
// plain string. invokeWithKind(name, args, generation, view) does the same
// but rejects with a CommandError: an Error whose message is that text
// (and so is its String()), with the error's kind beside it in `kind`
// ("cancelled", "not_found", "conflict", "denied", "invalid", "io",
// "out_of_memory" or "internal"; "internal" when nothing says otherwise).
//
// The transport is globalThis.__tavindbTransport, a function taking the JSON
// text and returning a promise of the reply's JSON text, installed before
// this script runs: by the window host (bridge-transport.js, which alone
// holds the key the host wants in front of every message), or by a test
// harness of its own. It rejects with the error text, or with an object
// whose `message` is the text and whose `kind` is the kind.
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

  function errorKind(reason) {
    return reason && typeof reason === 'object' && typeof reason.kind === 'string' ? reason.kind : 'internal';
  }

  // A rejection that says its kind; it reads as its text wherever the page
  // turns it into one.
  class CommandError extends Error {
    constructor(text, kind) {
      super(text);
      this.name = 'CommandError';
      this.kind = kind;
      freeze(this);
    }

    toString() { return this.message; }
  }
  freeze(CommandError.prototype);

  function asText(reason) { return errorText(reason); }
  function asCommandError(reason) { return new CommandError(errorText(reason), errorKind(reason)); }

  const isSafeInteger = Number.isSafeInteger;

  function isView(view) {
    return view !== null && typeof view === 'object' && typeof view.table === 'string' &&
      typeof view.search === 'string' && isSafeInteger(view.limit) && view.limit >= 0;
  }

  // Sends the command; a failure rejects with what `failure` makes of it.
  function send(name, args, generation, view, failure) {
    return new PromiseCtor(function (resolve, settleRejected) {
      const reject = function (reason) { settleRejected(failure(reason)); };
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
        reject(e);
        return;
      }
      let posted;
      try {
        posted = transport(text);
      } catch (e) {
        reject(e);
        return;
      }
      PromiseCtor.resolve(posted).then(
        function (reply) {
          try {
            resolve(parse(reply));
          } catch (e) {
            reject(e);
          }
        },
        reject);
    });
  }

  function invoke(name, args, generation, view) { return send(name, args, generation, view, asText); }
  function invokeWithKind(name, args, generation, view) {
    return send(name, args, generation, view, asCommandError);
  }

  defineProperty(globalThis, '__TAVINDB__', {
    value: freeze({ invoke: freeze(invoke), invokeWithKind: freeze(invokeWithKind) }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
