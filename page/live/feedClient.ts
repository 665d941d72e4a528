// The change feed's connection: one streaming GET at a time with the
// signed-in account's ID token, read line by line, resumed from the last
// applied change after every drop. Network failures and a busy server are
// retried with backoff; a refused token or device is not retried until the
// sign-in changes (the dashboard then starts a new client).

import { backoffDelay, retryAfterMs } from './backoff';
import { parseFeedLine, splitLines, type FeedEvent } from './feedLines';
import {
  FRESH_START,
  nextResume,
  positionRefused,
  resumeQuery,
  type FeedAction,
  type ResumeState,
} from './resume';

export type LiveStatus = 'live' | 'reconnecting' | 'offline';

export interface FeedClientOptions {
  /** The feed's address without a query. */
  url: string;
  /** The account's ID token; `fresh` forces a new one. Null when signed out. */
  idToken(fresh: boolean): Promise<string | null>;
  onAction(action: FeedAction): void;
  onStatus(status: LiveStatus): void;
  /** The server ended the stream because the account or device lost access. */
  onRevoked?(): void;
  fetch?: typeof fetch;
  random?: () => number;
  /** Waits `ms`, or less when `wake` is called; rejects nothing. */
  sleep?: (ms: number, signal: AbortSignal) => Promise<void>;
  /** Silence after which the connection counts as dead (the server pings every 15 s). */
  silenceMs?: number;
}

/** After this many failed attempts in a row the state reads "Offline" (retries go on). */
const FAILURES_BEFORE_OFFLINE = 3;
const DEFAULT_SILENCE_MS = 45_000;

function abortableSleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const timer = setTimeout(done, ms);
    signal.addEventListener('abort', done, { once: true });
    function done() {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    }
  });
}

type Outcome =
  /** Try again at once (a fresh token was asked for, or the server let go of a slow reader). */
  { next: 'now'; freshToken?: boolean } | { next: 'backoff'; retryAfterMs?: number } | { next: 'stop' };

export class FeedClient {
  private resume: ResumeState = FRESH_START;
  private readonly stopper = new AbortController();
  /** Aborted to cut a backoff short (the network came back). */
  private waking = new AbortController();
  private failures = 0;
  private status: LiveStatus | null = null;
  private readonly fetch: typeof fetch;
  private readonly random: () => number;
  private readonly sleep: (ms: number, signal: AbortSignal) => Promise<void>;
  private readonly done: Promise<void>;

  constructor(private readonly options: FeedClientOptions) {
    this.fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.random = options.random ?? Math.random;
    this.sleep = options.sleep ?? abortableSleep;
    this.done = this.run();
  }

  /** Ends the connection for good; resolves once the loop has stopped. */
  stop(): Promise<void> {
    this.stopper.abort();
    this.waking.abort();
    return this.done;
  }

  /** Cuts a backoff wait short, e.g. when the browser reports it is online again. */
  wake(): void {
    this.waking.abort();
  }

  get position(): number | null {
    return this.resume.position;
  }

  private setStatus(status: LiveStatus): void {
    if (this.stopper.signal.aborted || status === this.status) return;
    this.status = status;
    this.options.onStatus(status);
  }

  private async run(): Promise<void> {
    this.setStatus('reconnecting');
    let freshToken = false;
    let refusedOnce = false;
    while (!this.stopper.signal.aborted) {
      let outcome: Outcome;
      try {
        outcome = await this.connect(freshToken, refusedOnce);
      } catch (error) {
        if (this.stopper.signal.aborted) return;
        console.warn('Live updates: connection lost.', error);
        outcome = { next: 'backoff' };
      }
      if (this.stopper.signal.aborted) return;
      freshToken = outcome.next === 'now' && outcome.freshToken === true;
      refusedOnce = freshToken;
      if (outcome.next === 'stop') {
        this.setStatus('offline');
        return;
      }
      if (outcome.next === 'now') {
        this.setStatus('reconnecting');
        continue;
      }
      this.failures += 1;
      this.setStatus(this.failures >= FAILURES_BEFORE_OFFLINE ? 'offline' : 'reconnecting');
      this.waking = new AbortController();
      await this.sleep(backoffDelay(this.failures, this.random(), outcome.retryAfterMs), this.waking.signal);
    }
  }

  private async connect(freshToken: boolean, retriedToken: boolean): Promise<Outcome> {
    const token = await this.options.idToken(freshToken);
    if (!token) return { next: 'stop' };
    if (this.stopper.signal.aborted) return { next: 'stop' };
    const attempt = new AbortController();
    const cancel = () => attempt.abort();
    this.stopper.signal.addEventListener('abort', cancel, { once: true });
    try {
      const response = await this.fetch(this.options.url + resumeQuery(this.resume), {
        headers: { Authorization: `Bearer ${token}` },
        cache: 'no-store',
        signal: attempt.signal,
      });
      if (response.status === 200 && response.body) return await this.read(response.body, attempt);
      void response.body?.cancel().catch(() => undefined);
      if (response.status === 401) {
        // A token that expired a moment ago gets one retry with a fresh token; a second refusal stands.
        return retriedToken ? { next: 'stop' } : { next: 'now', freshToken: true };
      }
      if (response.status === 400) {
        // The position is ahead of the organization's changes (its store was replaced): start afresh.
        this.resume = positionRefused();
        return { next: 'backoff' };
      }
      if (response.status === 503 || response.status >= 500 || response.status === 429) {
        return {
          next: 'backoff',
          retryAfterMs: retryAfterMs(response.headers.get('retry-after'), Date.now()),
        };
      }
      // 403 and anything else: the device or account may not follow changes; no retry loop.
      return { next: 'stop' };
    } finally {
      this.stopper.signal.removeEventListener('abort', cancel);
      attempt.abort();
    }
  }

  private async read(body: ReadableStream<Uint8Array>, attempt: AbortController): Promise<Outcome> {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    let rest = '';
    const silenceMs = this.options.silenceMs ?? DEFAULT_SILENCE_MS;
    let silence = setTimeout(() => attempt.abort(), silenceMs);
    try {
      for (;;) {
        const { value, done } = await reader.read();
        clearTimeout(silence);
        if (done) return { next: 'backoff' };
        silence = setTimeout(() => attempt.abort(), silenceMs);
        const split = splitLines(rest, decoder.decode(value, { stream: true }));
        rest = split.rest;
        for (const line of split.lines) {
          const event = parseFeedLine(line);
          if (!event) continue;
          const outcome = this.handle(event);
          if (outcome) return outcome;
        }
      }
    } finally {
      clearTimeout(silence);
      reader.releaseLock();
    }
  }

  /** Applies one event; an outcome when the server ends the stream. */
  private handle(event: FeedEvent): Outcome | null {
    if (event.type === 'end') {
      if (event.reason === 'revoked') {
        this.options.onRevoked?.();
        return { next: 'stop' };
      }
      if (event.reason === 'token-expired') return { next: 'now', freshToken: true };
      if (event.reason === 'slow') return { next: 'now' };
      return { next: 'backoff' };
    }
    const { state, action } = nextResume(this.resume, event);
    this.resume = state;
    if (event.type === 'hello') {
      this.failures = 0;
      this.setStatus('live');
    }
    if (action.kind !== 'none') this.options.onAction(action);
    return null;
  }
}
