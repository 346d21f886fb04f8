// How much longer than on a quick machine a guest under software emulation
// may take to print what a test waits for. TOVIK_TEST_SLOWDOWN (a number, at
// least 1) sets it; otherwise it is 8 divided by the cores this process may
// use, at least 1: four times the deadline on two cores, twice on four.
import { availableParallelism } from "node:os";

export function slowdownFactor(env = process.env, cores = availableParallelism()) {
  const stated = Number(env.TOVIK_TEST_SLOWDOWN);
  if (env.TOVIK_TEST_SLOWDOWN && Number.isFinite(stated) && stated >= 1) return stated;
  return Math.max(1, 8 / Math.max(1, cores));
}

export const SLOWDOWN = slowdownFactor();

// A deadline for guest output: `ms` on a quick machine, scaled to this one.
export function guestDeadline(ms) {
  return Math.round(ms * SLOWDOWN);
}
