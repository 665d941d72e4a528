// How long to wait before the next connection attempt: doubling from half a
// second up to 15 s, with jitter so that many dashboards that lost the server
// together do not all come back in the same instant.

export const BACKOFF_FIRST_MS = 500;
export const BACKOFF_MAX_MS = 15_000;

/**
 * The wait before attempt `failures` (1 after the first failure): between
 * half and all of min(max, first × 2^(failures−1)); never below what the
 * server asked for in Retry-After.
 */
export function backoffDelay(failures: number, random: number, retryAfterMs = 0): number {
  const ceiling = Math.min(BACKOFF_MAX_MS, BACKOFF_FIRST_MS * 2 ** Math.max(0, Math.min(failures - 1, 30)));
  const jittered = Math.round(ceiling * (0.5 + 0.5 * Math.min(Math.max(random, 0), 1)));
  return Math.max(jittered, Math.min(retryAfterMs, 5 * 60_000));
}

/** Retry-After in milliseconds: whole seconds, or an HTTP date; 0 when absent or unreadable. */
export function retryAfterMs(header: string | null, now: number): number {
  if (!header) return 0;
  const trimmed = header.trim();
  if (/^\d+$/.test(trimmed)) return Number(trimmed) * 1000;
  const at = Date.parse(trimmed);
  return Number.isNaN(at) ? 0 : Math.max(0, at - now);
}
