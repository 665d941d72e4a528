// The page's periodic work: a task run on a fixed period and on every focus
// event of the window, stopped by the returned function. Used by the access
// gate's re-verification, the system owner's device list refresh and the
// device access screen's retries while the backend cannot be reached.

/** How often work that found the backend unreachable tries again. */
export const reconnectPeriodMs = 5_000;

export interface RepeatOptions {
  periodMs: number;
  /** Also run once at start. */
  runNow?: boolean;
  /** Skip a run while this says the page is hidden. */
  isHidden?: () => boolean;
  /** Also run when the browser reports that the network is back. */
  onOnline?: boolean;
}

export function startRepeating(task: () => Promise<unknown>, options: RepeatOptions): () => void {
  let stopped = false;

  const run = () => {
    if (stopped || options.isHidden?.()) return;
    // The task reports its own failures; this only keeps the runner going.
    task().catch(() => undefined);
  };

  const timer = setInterval(run, options.periodMs);
  window.addEventListener('focus', run);
  if (options.onOnline) window.addEventListener('online', run);
  if (options.runNow) run();

  return () => {
    stopped = true;
    clearInterval(timer);
    window.removeEventListener('focus', run);
    window.removeEventListener('online', run);
  };
}
