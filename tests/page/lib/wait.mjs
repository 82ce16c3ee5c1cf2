// Waiting on what a test checks, where the page gives no event to wait for:
// the check itself, retried until it holds.
import { setTimeout as sleep } from 'node:timers/promises';

// Runs `check` until it neither throws nor rejects, and answers what it
// answered. After `timeout` ms its last failure is thrown: a bound for a
// loaded machine, not a measurement.
export async function eventually(check, { timeout = 30_000, interval = 25 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > end) throw error;
      await sleep(interval);
    }
  }
}
