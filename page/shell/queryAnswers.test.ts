import { describe, expect, it } from 'vitest';
import { arrayScanner, isQueryRequest, queryAnswerFetch, readJsonArray } from './queryAnswers';

/** The value of `text` pushed to a scanner in the given pieces, parsed as the reader does. */
function scanned(pieces: string[]): unknown {
  const scanner = arrayScanner();
  const elements: unknown[] = [];
  for (const piece of pieces) {
    const complete = scanner.push(piece);
    if (complete) elements.push(...(JSON.parse(complete) as unknown[]));
  }
  scanner.end();
  return scanner.whole !== null ? JSON.parse(scanner.whole) : elements;
}

const answers: Array<[string, string]> = [
  ['an empty array', ' [ ] '],
  [
    'a query answer',
    '[{"document":{"name":"projects/p/databases/(default)/documents/yardPositions/a1","fields":{"label":{"stringValue":"P-001"},"x":{"doubleValue":12.5}},"updateTime":"2027-01-01T10:00:00.000000Z"}},{"readTime":"2027-01-01T10:00:01.000000Z"}]',
  ],
  ['brackets, braces and commas inside strings', '[{"a":"},{\\"]"},"[,]",{"b":["{","}"]}]'],
  ['escaped quotes and backslashes', '[{"a":"x\\\\"},"\\\\\\"","\\u005c\\"q"]'],
  ['plain values and nested arrays', '[1, -2.5e3 ,true,false,null,[[]],[1,[2,[3]]],{}]'],
  ['whitespace everywhere', '\n[\n {"a" : 1} ,\r\n\t{"b":[ 2 , 3 ]}\n]\n'],
  ['characters outside ASCII', '[{"name":"Łódź — 東京 🚚"},"é"]'],
  [
    'an answer that is not an array',
    '{"error":{"code":403,"message":"Missing or insufficient permissions."}}',
  ],
];

describe('arrayScanner', () => {
  it.each(answers)('gives %s exactly as one parse does, however the text is cut', (_, text) => {
    const expected = JSON.parse(text);
    expect(scanned([text])).toEqual(expected);
    for (let cut = 0; cut <= text.length; cut++) {
      expect(scanned([text.slice(0, cut), text.slice(cut)])).toEqual(expected);
    }
    expect(scanned([...text])).toEqual(expected);
    for (let size = 2; size < 8; size++) {
      const pieces: string[] = [];
      for (let at = 0; at < text.length; at += size) pieces.push(text.slice(at, at + size));
      expect(scanned(pieces)).toEqual(expected);
    }
  });

  it.each([
    ['an empty element', '[1,,2]'],
    ['a trailing comma', '[1,]'],
    ['a leading comma', '[,1]'],
    ['an unclosed array', '[{"a":1}'],
    ['an unclosed string', '["abc]'],
    ['text after the array', '[1] 2'],
    ['a second array', '[1][2]'],
    ['a brace that closes nothing', '[1}]'],
  ])('refuses %s', (_, text) => {
    expect(() => scanned([text])).toThrow(SyntaxError);
    expect(() => scanned([...text])).toThrow(SyntaxError);
  });

  it('refuses a trailing comma that came in an earlier piece', () => {
    expect(() => scanned(['[1,', ']'])).toThrow(SyntaxError);
  });
});

function streamOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(chunk);
      controller.close();
    },
  });
}

function chunked(text: string, size: number): Uint8Array[] {
  const bytes = new TextEncoder().encode(text);
  const chunks: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += size) chunks.push(bytes.slice(at, at + size));
  return chunks;
}

const documents = JSON.stringify(
  Array.from({ length: 300 }, (_, i) => ({
    document: { name: `d/${i}`, fields: { label: { stringValue: `Spot ${i} — ✓` } } },
  })),
);

describe('readJsonArray', () => {
  it('parses an answer whose characters are cut between chunks, and pauses once each budget is spent', async () => {
    let clock = 0;
    let pauses = 0;
    const value = await readJsonArray(streamOf(chunked(documents, 7)), {
      budgetMs: 10,
      now: () => clock++,
      yieldToPage: async () => {
        pauses++;
      },
    });
    expect(value).toEqual(JSON.parse(documents));
    // Each chunk takes two clock readings, so a pause comes every few chunks.
    expect(pauses).toBeGreaterThan(documents.length / 7 / 10);
  });

  it('stops reading a malformed answer at the fault', async () => {
    let cancelled = false;
    let pulls = 0;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        pulls++;
        controller.enqueue(new TextEncoder().encode(pulls === 1 ? '[1,,' : '2,'));
      },
      cancel() {
        cancelled = true;
      },
    });
    const options = { budgetMs: 10, now: () => 0, yieldToPage: async () => {} };
    await expect(readJsonArray(body, options)).rejects.toThrow(SyntaxError);
    expect(cancelled).toBe(true);
  });

  it('rejects a cut-off answer as the plain parser would', async () => {
    const cut = documents.slice(0, documents.length / 2);
    const options = { budgetMs: 10, now: () => 0, yieldToPage: async () => {} };
    await expect(readJsonArray(streamOf(chunked(cut, 64)), options)).rejects.toThrow(SyntaxError);
  });
});

describe('isQueryRequest', () => {
  it.each([
    ['http://127.0.0.1:8790/v1/projects/p/databases/(default)/documents:runQuery', 'POST', true],
    [
      'https://yard.example/v1/projects/p/databases/(default)/documents/organizations/o1:runQuery',
      'post',
      true,
    ],
    ['http://127.0.0.1:8790/v1/projects/p/databases/(default)/documents:batchGet', 'POST', false],
    ['http://127.0.0.1:8790/v1/projects/p/databases/(default)/documents:runQuery', 'GET', false],
    ['http://127.0.0.1:8790/v1/projects/p/databases/(default)/documents:runQuery', undefined, false],
    ['http://127.0.0.1:8790/p/us-central1/moveTrailer', 'POST', false],
  ])('%s by %s: %s', (url, method, expected) => {
    expect(isQueryRequest(url, method)).toBe(expected);
  });
});

describe('queryAnswerFetch', () => {
  const queryUrl = 'http://127.0.0.1:8790/v1/projects/p/databases/(default)/documents:runQuery';
  const options = { budgetMs: 1, now: () => 0, yieldToPage: async () => {} };

  function answering(status: number, text: string): typeof fetch {
    return async () => new Response(text, { status, headers: { 'content-type': 'application/json' } });
  }

  it('reads a successful query answer through the sliced parser', async () => {
    const wrapped = queryAnswerFetch(answering(200, documents), options);
    const response = await wrapped(queryUrl, { method: 'POST', body: '{}' });
    expect(Object.prototype.hasOwnProperty.call(response, 'json')).toBe(true);
    expect(await response.json()).toEqual(JSON.parse(documents));
  });

  it.each([
    ['declares fewer bytes than the limit', String(documents.length - 1), false],
    ['declares exactly the limit', String(documents.length), false],
    ['declares more', String(documents.length + 1), true],
    ['declares no length', null, true],
    ['declares a length that is not a number', '12, 12', true],
  ])('an answer that %s is parsed whole by the browser, or else sliced', async (_, length, sliced) => {
    const headers: Record<string, string> = { 'content-type': 'application/json' };
    if (length !== null) headers['content-length'] = length;
    const wrapped = queryAnswerFetch(async () => new Response(documents, { status: 200, headers }), {
      ...options,
      wholeAtOnceBytes: documents.length,
    });
    const response = await wrapped(queryUrl, { method: 'POST', body: '{}' });
    expect(Object.prototype.hasOwnProperty.call(response, 'json')).toBe(sliced);
    expect(await response.json()).toEqual(JSON.parse(documents));
  });

  it.each([
    ['a refused query', queryUrl, 'POST', 403],
    ['another request', 'http://127.0.0.1:8790/p/us-central1/moveTrailer', 'POST', 200],
    ['a query URL read with GET', queryUrl, 'GET', 200],
  ])('leaves %s as it is', async (_, url, method, status) => {
    const wrapped = queryAnswerFetch(answering(status, '{"error":{"message":"no"}}'), options);
    const response = await wrapped(url, { method });
    expect(Object.prototype.hasOwnProperty.call(response, 'json')).toBe(false);
    expect(await response.json()).toEqual({ error: { message: 'no' } });
  });
});
