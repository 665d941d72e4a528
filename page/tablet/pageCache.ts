// Which requests the tablet's service worker may answer from its cache. It
// keeps only the page's own files under the page's scope (/app/): hashed
// assets cache-first (their names change with their content), everything
// else of the page network-first with the cached copy as the fallback when
// the network is down. Company data never passes through the cache: sign-in,
// documents, files, callables and the live feed live outside the scope, and
// anything but a plain GET is left alone.

export type CacheRule = 'cache-first' | 'network-first' | 'bypass';

export const pageCacheName = 'trellik-page-v1';

export function cacheRuleFor(method: string, url: string, scope: string): CacheRule {
  if (method !== 'GET') return 'bypass';
  let target: URL;
  let base: URL;
  try {
    target = new URL(url);
    base = new URL(scope);
  } catch {
    return 'bypass';
  }
  if (target.origin !== base.origin || !target.pathname.startsWith(base.pathname)) return 'bypass';
  if (target.search !== '') return 'bypass';
  const rest = target.pathname.slice(base.pathname.length);
  if (rest === 'service-worker.js') return 'bypass';
  if (rest.startsWith('assets/')) return 'cache-first';
  return 'network-first';
}

/** Only whole, successful answers from our own origin are kept. */
export function mayKeep(response: {
  ok: boolean;
  status: number;
  type: string;
  headers: { get(name: string): string | null };
}) {
  return response.ok && response.status === 200 && response.type === 'basic';
}
