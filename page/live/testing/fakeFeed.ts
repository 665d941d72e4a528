// A change feed in memory for screen tests: every connection the page opens
// is answered with a stream the test writes lines into.
import type { LiveFeedSource } from '../liveSync';

export interface FakeFeed {
  source: LiveFeedSource;
  /** The addresses the page asked for, in order. */
  requests: string[];
  /** Writes one line (an object, sent as JSON) to the open stream. */
  send(line: object): void;
  /** Ends the open stream. */
  close(): void;
}

export function fakeFeed(): FakeFeed {
  const encoder = new TextEncoder();
  let open: ReadableStreamDefaultController<Uint8Array> | null = null;
  const feed: FakeFeed = {
    requests: [],
    send(line) {
      open?.enqueue(encoder.encode(`${JSON.stringify(line)}\n`));
    },
    close() {
      open?.close();
      open = null;
    },
    source: {
      url: 'http://127.0.0.1:9/live/v1/changes',
      idToken: async () => 'token',
      fetch: async (input, init) => {
        feed.requests.push(String(input));
        const body = new ReadableStream<Uint8Array>({
          start(controller) {
            open = controller;
            init?.signal?.addEventListener('abort', () => {
              if (open === controller) open = null;
              controller.error(new DOMException('aborted', 'AbortError'));
            });
          },
        });
        return new Response(body, { status: 200, headers: { 'content-type': 'application/x-ndjson' } });
      },
    },
  };
  return feed;
}
