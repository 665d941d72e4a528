// Live updates for one signed-in dashboard: the feed client's events become
// coalesced re-reads of the dashboard's lists. Re-reads wait while a trailer
// drag holds the map, so the drag is never cut short by the map redrawing
// under it; the drop is still checked by the server as always.

import { FeedClient, type LiveStatus } from './feedClient';
import type { FeedAction } from './resume';
import { ALL_READS, ReadCoalescer, type LiveRead } from './liveReads';

/** Where the feed is and how to sign its requests; absent where the backend has none. */
export interface LiveFeedSource {
  url: string;
  idToken(fresh: boolean): Promise<string | null>;
  /** The fetch to use; tests hand in a fake feed. */
  fetch?: typeof fetch;
}

export interface LiveHost {
  /** Re-reads one list quietly (no loading marks); resolves when applied or dropped as stale. */
  liveRead(read: LiveRead, activityIds: ReadonlySet<string>): Promise<void>;
  setLiveStatus(status: LiveStatus): void;
  /** True once the sign-in's first reads have started (they may predate the feed's start). */
  readsStarted(): boolean;
  /** The server ended the feed: the account or device may no longer reach company records. */
  accessEnded?(): void;
}

/** A burst of changes is gathered this long before its re-reads start. */
export const COALESCE_WINDOW_MS = 120;

/** Reads that redraw the map: held while a trailer drag is in progress. */
const MAP_READS: ReadonlySet<LiveRead> = new Set(['trailers', 'positions', 'layout']);

export class LiveSync {
  private client: FeedClient | null = null;
  private coalescer: ReadCoalescer | null = null;
  private holds = 0;
  /** Settles once the feed has said hello, failed to, or stopped. */
  private hello: { promise: Promise<void>; settle: () => void } = settledHello();
  private readonly onOnline = () => this.client?.wake();

  constructor(
    private readonly feed: LiveFeedSource,
    private readonly host: LiveHost,
  ) {}

  /** Starts following the organization's changes; a running feed is replaced. */
  start(): void {
    this.stop();
    let settle = () => {};
    const promise = new Promise<void>((resolve) => (settle = resolve));
    this.hello = { promise, settle };
    const coalescer = new ReadCoalescer({
      windowMs: COALESCE_WINDOW_MS,
      setTimer: (run, ms) => {
        const timer = setTimeout(run, ms);
        return () => clearTimeout(timer);
      },
      run: (read, ids) => this.host.liveRead(read, ids),
      held: (read) => this.holds > 0 && MAP_READS.has(read),
    });
    this.coalescer = coalescer;
    this.client = new FeedClient({
      url: this.feed.url,
      idToken: (fresh) => this.feed.idToken(fresh),
      fetch: this.feed.fetch,
      onStatus: (status) => {
        // A feed that has given up must not hold up the reads waiting for its hello.
        if (status === 'offline') this.hello.settle();
        this.host.setLiveStatus(status);
      },
      onAction: (action) => this.apply(coalescer, action),
      onRevoked: () => this.host.accessEnded?.(),
    });
    globalThis.addEventListener?.('online', this.onOnline);
  }

  stop(): void {
    globalThis.removeEventListener?.('online', this.onOnline);
    void this.client?.stop();
    this.client = null;
    this.coalescer?.dispose();
    this.coalescer = null;
    this.hello.settle();
  }

  /**
   * Settles once the feed's first hello has arrived (or the feed failed or
   * stopped). Reads started after it need no re-read for changes made
   * before the feed started, so the sign-in's reads wait for it.
   */
  started(): Promise<void> {
    return this.hello.promise;
  }

  /** Holds the map's re-reads (a drag in progress); returns the release, which counts once. */
  hold(): () => void {
    this.holds += 1;
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      this.holds -= 1;
      if (this.holds === 0) this.coalescer?.release();
    };
  }

  private apply(coalescer: ReadCoalescer, action: FeedAction): void {
    if (action.kind === 'started' || action.kind === 'rereadAll') this.hello.settle();
    if (action.kind === 'apply') coalescer.add(action.changes);
    else if (action.kind === 'rereadAll') coalescer.addReads(ALL_READS);
    // Reads that started before the feed did may have missed a change made in between.
    else if (action.kind === 'started' && this.host.readsStarted()) coalescer.addReads(ALL_READS);
  }
}

function settledHello(): { promise: Promise<void>; settle: () => void } {
  return { promise: Promise.resolve(), settle: () => {} };
}
