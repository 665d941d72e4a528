// Query answers read a piece at a time. A whole-collection answer of a large
// organization is several megabytes of JSON (10,000 yard positions are about
// 5 MB); the browser's own `response.json()` turns it into objects in one
// main-thread task of 40 ms or more, and the window cannot answer meanwhile.
// Here the answer's array is taken apart element by element as its bytes
// arrive, and parsed in slices with a pause for the page between them. The
// document SDK still makes the request and reads the result: it only finds
// that `json()` returns the same array in more than one task.
//
// A small answer (an activity page, a short list) is left to the browser:
// its own parse of a megabyte is a few milliseconds, and cheaper than
// taking the answer apart as it streams in.

/** Splits the text of one JSON array into the texts of its elements, as the text arrives. */
export interface ArrayScanner {
  /**
   * Takes the next piece of the answer's text. Returns the complete elements
   * that it ends, as the text of a JSON array ("[e1,e2]"), or '' when it ends
   * none.
   */
  push(text: string): string;
  /** The answer is complete: throws when its array is not. */
  end(): void;
  /** The answer is not an array: its whole text, to be parsed as it is. */
  readonly whole: string | null;
}

const QUOTE = 0x22;
const COMMA = 0x2c;
const OPEN_BRACE = 0x7b;
const CLOSE_BRACE = 0x7d;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;

function isSpace(code: number): boolean {
  return code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09;
}

function malformed(): SyntaxError {
  return new SyntaxError('The answer is not well-formed JSON.');
}

export function arrayScanner(): ArrayScanner {
  // 0 outside the array, 1 inside it between elements, deeper within one.
  let depth = 0;
  let inString = false;
  let escaped = false;
  let inElement = false;
  let afterComma = false;
  let closed = false;
  // The text of the element in progress that earlier pieces began.
  let carried = '';
  let whole: string | null = null;

  return {
    get whole() {
      return whole;
    },

    push(text) {
      if (whole !== null) {
        whole += text;
        return '';
      }
      // This piece's complete elements are text[from, to), after the carried part.
      let from = inElement ? 0 : -1;
      let to = -1;
      // The next backslash of the piece at or after the scan, found once per backslash.
      let backslash = -1;
      for (let i = 0; i < text.length; i++) {
        if (inString) {
          // Strings are most of an answer: jump to their closing quote.
          if (escaped) {
            escaped = false;
            continue;
          }
          const quote = text.indexOf('"', i);
          if (backslash < i && backslash !== text.length) {
            backslash = text.indexOf('\\', i);
            if (backslash < 0) backslash = text.length;
          }
          if (backslash < text.length && (quote < 0 || backslash < quote)) {
            // The character after the backslash is escaped, in this piece or the next.
            i = backslash + 1;
            if (i >= text.length) escaped = true;
            continue;
          }
          if (quote < 0) break;
          inString = false;
          i = quote;
          continue;
        }
        const code = text.charCodeAt(i);
        if (isSpace(code)) continue;
        if (depth === 0) {
          if (closed) throw malformed();
          if (code !== OPEN_BRACKET) {
            // Not an array (an error answer, say): kept whole for the plain parser.
            whole = text.slice(i);
            return '';
          }
          depth = 1;
          continue;
        }
        if (depth === 1) {
          if (code === COMMA || code === CLOSE_BRACKET) {
            if (inElement) {
              inElement = false;
              to = i;
            } else if (code === COMMA || afterComma) {
              throw malformed();
            }
            afterComma = code === COMMA;
            if (code === CLOSE_BRACKET) {
              depth = 0;
              closed = true;
            }
            continue;
          }
          if (!inElement) {
            inElement = true;
            afterComma = false;
            if (from < 0) from = i;
          }
        }
        if (code === QUOTE) inString = true;
        else if (code === OPEN_BRACE || code === OPEN_BRACKET) depth++;
        else if (code === CLOSE_BRACE || code === CLOSE_BRACKET) {
          depth--;
          if (depth < 1) throw malformed();
        }
      }
      let complete = '';
      let rest = from;
      if (to >= 0) {
        complete = `[${carried}${text.slice(from, to)}]`;
        carried = '';
        // The element in progress, if any, begins after the last complete one.
        rest = to + 1;
        while (rest < text.length && (isSpace(text.charCodeAt(rest)) || text.charCodeAt(rest) === COMMA))
          rest++;
      }
      if (inElement) carried += text.slice(rest);
      return complete;
    },

    end() {
      if (whole === null && !closed) throw malformed();
    },
  };
}

/** Lets other work (input, rendering, other answers) run before going on. */
export function yieldToPage(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
}

export interface ReadOptions {
  /** Longest stretch of parsing, in milliseconds, before the page gets its turn. */
  budgetMs: number;
  /** Resolves once other work of the page has had its turn. */
  yieldToPage: () => Promise<void>;
  now: () => number;
  /** Answers that declare at most this many bytes are parsed by the browser's own `json()`, at once. */
  wholeAtOnceBytes?: number;
}

/** The JSON value of a streamed answer, its array parsed a slice at a time. */
export async function readJsonArray(
  body: ReadableStream<Uint8Array>,
  options: ReadOptions,
): Promise<unknown> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const scanner = arrayScanner();
  const elements: unknown[] = [];
  let sliceStart = options.now();
  const take = (text: string) => {
    const complete = scanner.push(text);
    if (!complete) return;
    const parsed = JSON.parse(complete) as unknown[];
    for (let i = 0; i < parsed.length; i++) elements.push(parsed[i]);
  };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      take(decoder.decode(value, { stream: true }));
      if (options.now() - sliceStart >= options.budgetMs) {
        await options.yieldToPage();
        sliceStart = options.now();
      }
    }
    take(decoder.decode());
    scanner.end();
  } catch (error) {
    // A malformed answer is not read to its end.
    await reader.cancel().catch(() => {});
    throw error;
  }
  if (scanner.whole !== null) return JSON.parse(scanner.whole);
  // The SDK converts the whole array as soon as it has it: in a task of its
  // own, not on top of a slice of parsing.
  if (options.now() - sliceStart >= 1) await options.yieldToPage();
  return elements;
}

/** Whether a request is a document query (the SDK's runQuery, at the root or under a document). */
export function isQueryRequest(url: string, method: string | undefined): boolean {
  if ((method ?? 'GET').toUpperCase() !== 'POST') return false;
  let path: string;
  try {
    path = new URL(url, 'http://page.invalid').pathname;
  } catch {
    return false;
  }
  return /\/databases\/[^/]+\/documents(\/.*)?:runQuery$/.test(path);
}

function requestUrl(input: RequestInfo | URL): string {
  if (typeof input === 'string') return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

/** The answer's declared length in bytes; null when it declares none (or declares it twice, or badly). */
export function declaredLength(response: Response): number | null {
  const header = response.headers.get('content-length');
  if (header === null || !/^\s*\d+\s*$/.test(header)) return null;
  return Number(header);
}

/**
 * `fetch` whose successful query answers parse their array a slice at a
 * time through `json()`, unless they declare a length of at most
 * `wholeAtOnceBytes`; every other request and answer is left as it is.
 */
export function queryAnswerFetch(fetchImpl: typeof fetch, options: ReadOptions): typeof fetch {
  return async (input, init) => {
    const method =
      init?.method ?? (typeof input === 'object' && 'method' in input ? input.method : undefined);
    const query = isQueryRequest(requestUrl(input), method);
    const response = await fetchImpl(input, init);
    if (!query || !response.ok || !response.body) return response;
    const length = declaredLength(response);
    if (options.wholeAtOnceBytes !== undefined && length !== null && length <= options.wholeAtOnceBytes)
      return response;
    const body = response.body;
    Object.defineProperty(response, 'json', { value: () => readJsonArray(body, options) });
    return response;
  };
}
