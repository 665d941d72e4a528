// @vitest-environment node
// The feed client against a small NDJSON server on loopback: real fetch
// streaming, chunks cut mid-line, drops, refusals and the end reasons.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FeedClient, type LiveStatus } from './feedClient';
import type { FeedAction } from './resume';

type Handler = (request: IncomingMessage, response: ServerResponse, index: number) => void;

const servers: Array<{ close(): void }> = [];
const clients: FeedClient[] = [];
afterEach(async () => {
  await Promise.all(clients.splice(0).map((client) => client.stop()));
  for (const server of servers.splice(0)) server.close();
  vi.restoreAllMocks();
});

/** Answers the n-th connection with `handlers[n]` (the last one again after that). */
async function feedServer(handlers: Handler[]) {
  const requests: Array<{ url: string; authorization: string }> = [];
  const server = createServer((request, response) => {
    const index = requests.length;
    requests.push({ url: request.url ?? '', authorization: request.headers.authorization ?? '' });
    handlers[Math.min(index, handlers.length - 1)](request, response, index);
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  servers.push({
    close: () => {
      server.closeAllConnections();
      server.close();
    },
  });
  return { url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/live/v1/changes`, requests };
}

const stream = (response: ServerResponse) =>
  response.writeHead(200, {
    'content-type': 'application/x-ndjson; charset=utf-8',
    'cache-control': 'no-store',
  });
const refuse =
  (status: number, headers: Record<string, string> = {}): Handler =>
  (_request, response) => {
    response.writeHead(status, { 'content-type': 'application/json', ...headers });
    response.end(JSON.stringify({ error: { code: status, message: 'refused', status: 'X' } }));
  };
/** Sends the lines (as written, so a test may cut them anywhere), then leaves the stream open or ends it. */
const lines =
  (chunks: string[], end = false): Handler =>
  (_request, response) => {
    stream(response);
    let at = 0;
    const next = () => {
      if (at < chunks.length) {
        response.write(chunks[at++]);
        setTimeout(next, 5);
      } else if (end) response.end();
    };
    next();
  };

function start(url: string, extra: Partial<ConstructorParameters<typeof FeedClient>[0]> = {}) {
  const actions: FeedAction[] = [];
  const statuses: LiveStatus[] = [];
  const delays: number[] = [];
  const tokens: boolean[] = [];
  let issued = 0;
  const client = new FeedClient({
    url,
    idToken: async (fresh) => {
      tokens.push(fresh);
      issued += 1;
      return `token-${issued}`;
    },
    onAction: (action) => actions.push(action),
    onStatus: (status) => statuses.push(status),
    random: () => 1,
    // No real waiting: the delay is recorded and the next attempt follows at once.
    sleep: async (ms) => {
      delays.push(ms);
      await new Promise((resolve) => setTimeout(resolve, 1));
    },
    ...extra,
  });
  clients.push(client);
  return { client, actions, statuses, delays, tokens };
}

const until = (check: () => boolean) =>
  vi.waitFor(() => expect(check()).toBe(true), { timeout: 5000, interval: 5 });
const applied = (actions: FeedAction[]) =>
  actions.flatMap((action) =>
    action.kind === 'apply' ? action.changes.flatMap((change) => change.ids) : [action.kind],
  );

describe('the feed client', () => {
  it('reads lines cut across chunks, resumes after a drop from the last change, and misses nothing', async () => {
    const feed = await feedServer([
      lines(
        [
          '{"type":"hello","seq":4}\n{"type":"cha',
          'nge","seq":5,"changes":[{"collection":"trailers","ids":["T',
          '1"]}]}\n{"type":"ping"}\n{"type":"change","seq":6,',
          '"changes":[{"collection":"customers","ids":["C1"]}]}\n',
        ],
        true,
      ),
      // The resent change 6 is not applied twice.
      lines([
        '{"type":"hello","seq":8}\n',
        '{"type":"change","seq":6,"changes":[{"collection":"customers","ids":["C1"]}]}\n{"type":"change","seq":7,"changes":[{"collection":"yardPositions","ids":["P1"]}]}\n{"type":"change","seq":8,"changes":[{"collection":"auditLogs","ids":["A1"]}]}\n',
      ]),
    ]);
    const { client, actions, statuses, delays } = start(feed.url);
    await until(() => applied(actions).includes('A1'));
    expect(applied(actions)).toEqual(['started', 'T1', 'C1', 'P1', 'A1']);
    expect(feed.requests.map((request) => request.url)).toEqual([
      '/live/v1/changes',
      '/live/v1/changes?after=6',
    ]);
    expect(feed.requests[0].authorization).toBe('Bearer token-1');
    expect(feed.requests[1].authorization).toBe('Bearer token-2');
    expect(statuses).toEqual(['reconnecting', 'live', 'reconnecting', 'live']);
    expect(delays).toEqual([500]);
    expect(client.position).toBe(8);
  });

  it.each<[string, Handler, boolean[], number]>([
    // One retry with a fresh token (it may have just expired); a second refusal stands.
    ['a refused token', refuse(401), [false, true], 2],
    ['a refused device', refuse(403), [false], 1],
    [
      'a revoked device mid-stream',
      lines(['{"type":"hello","seq":1}\n{"type":"end","reason":"revoked"}\n']),
      [false],
      1,
    ],
  ])('goes offline without a retry loop after %s', async (_name, handler, tokens, connections) => {
    const feed = await feedServer([handler]);
    const started = start(feed.url);
    await until(() => started.statuses.at(-1) === 'offline');
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(feed.requests).toHaveLength(connections);
    expect(started.tokens).toEqual(tokens);
    expect(started.delays).toEqual([]);
  });

  it('reconnects at once with a fresh token when the token expires', async () => {
    const feed = await feedServer([
      lines(['{"type":"hello","seq":2}\n{"type":"end","reason":"token-expired"}\n']),
      lines(['{"type":"hello","seq":2}\n']),
    ]);
    const { tokens, delays, statuses } = start(feed.url);
    await until(() => feed.requests.length === 2 && statuses.at(-1) === 'live');
    expect(tokens).toEqual([false, true]);
    expect(feed.requests[1].url).toBe('/live/v1/changes?after=2');
    expect(delays).toEqual([]);
  });

  it('backs off on a busy server as long as it asks, reading "Offline" after repeated failures', async () => {
    const feed = await feedServer([
      refuse(503, { 'retry-after': '3' }),
      refuse(503),
      refuse(502),
      lines(['{"type":"hello","seq":0}\n']),
    ]);
    const { delays, statuses } = start(feed.url);
    await until(() => statuses.at(-1) === 'live');
    expect(delays).toEqual([3000, 1000, 2000]);
    expect(statuses).toEqual(['reconnecting', 'offline', 'live']);
  });

  it('starts afresh and re-reads everything when the server refuses the position', async () => {
    const feed = await feedServer([
      lines(['{"type":"hello","seq":9}\n{"type":"change","seq":10,"changes":[]}\n'], true),
      refuse(400),
      lines([
        '{"type":"hello","seq":3}\n{"type":"change","seq":4,"changes":[{"collection":"trailers","ids":["T9"]}]}\n',
      ]),
    ]);
    const { actions } = start(feed.url);
    await until(() => applied(actions).includes('T9'));
    expect(feed.requests.map((request) => request.url)).toEqual([
      '/live/v1/changes',
      '/live/v1/changes?after=10',
      '/live/v1/changes',
    ]);
    expect(applied(actions)).toEqual(['started', 'rereadAll', 'T9']);
  });

  it('drops a connection that falls silent and resumes', async () => {
    const feed = await feedServer([
      lines(['{"type":"hello","seq":1}\n']),
      lines([
        '{"type":"hello","seq":1}\n{"type":"change","seq":2,"changes":[{"collection":"trailers","ids":["T2"]}]}\n',
      ]),
    ]);
    const { actions } = start(feed.url, { silenceMs: 100 });
    await until(() => applied(actions).includes('T2'));
    expect(feed.requests[1].url).toBe('/live/v1/changes?after=1');
  });

  it('stops reading and connecting when stopped', async () => {
    const feed = await feedServer([lines(['{"type":"hello","seq":1}\n'])]);
    const { client, statuses } = start(feed.url);
    await until(() => statuses.at(-1) === 'live');
    await client.stop();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(feed.requests).toHaveLength(1);
    expect(statuses).toEqual(['reconnecting', 'live']);
  });
});
