// The tablet page's service worker: keeps the page's own files (pageCache.ts
// decides which) so that a second visit starts without waiting for the
// network. Old caches of earlier versions are dropped on activation.
import { cacheRuleFor, mayKeep, pageCacheName } from './pageCache';

// The few parts of the worker scope used here (the page's type library is
// the window's, not the worker's).
interface ExtendableEvent extends Event {
  waitUntil(work: Promise<unknown>): void;
}
interface FetchEvent extends ExtendableEvent {
  request: Request;
  respondWith(answer: Promise<Response>): void;
}
interface WorkerScope {
  registration: { scope: string };
  clients: { claim(): Promise<void> };
  skipWaiting(): Promise<void>;
  addEventListener(type: 'install' | 'activate', listener: (event: ExtendableEvent) => void): void;
  addEventListener(type: 'fetch', listener: (event: FetchEvent) => void): void;
}
const worker = self as unknown as WorkerScope;

worker.addEventListener('install', () => {
  void worker.skipWaiting();
});

worker.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      for (const name of await caches.keys()) if (name !== pageCacheName) await caches.delete(name);
      await worker.clients.claim();
    })(),
  );
});

async function fromNetwork(request: Request): Promise<Response> {
  const response = await fetch(request);
  if (mayKeep(response)) {
    const copy = response.clone();
    void caches
      .open(pageCacheName)
      .then((cache) => cache.put(request, copy))
      .catch(() => undefined);
  }
  return response;
}

worker.addEventListener('fetch', (event) => {
  const rule = cacheRuleFor(event.request.method, event.request.url, worker.registration.scope);
  if (rule === 'bypass') return;
  event.respondWith(
    (async () => {
      if (rule === 'cache-first') {
        const cached = await caches.match(event.request);
        if (cached) return cached;
        return fromNetwork(event.request);
      }
      try {
        return await fromNetwork(event.request);
      } catch (failure) {
        const cached = await caches.match(event.request);
        if (cached) return cached;
        throw failure;
      }
    })(),
  );
});
