// Screens most sessions never open are chunks of their own, loaded when first
// rendered; a Suspense boundary above shows a placeholder meanwhile. Once a
// chunk is in, its screen renders at once, without suspending again. A chunk
// that failed to load is tried again on the next render (the error goes to
// the nearest error boundary meanwhile).
import { use, type ComponentType, type ReactNode } from 'react';

export interface LazyScreen<P> {
  (props: P): ReactNode;
  /** Loads the chunk without rendering it. */
  preload(): Promise<void>;
}

const everyScreen: Array<() => Promise<void>> = [];

export function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>): LazyScreen<P> {
  let loaded: ComponentType<P> | undefined;
  let pending: Promise<ComponentType<P>> | undefined;
  const start = () =>
    (pending ??= load().then(
      (component) => (loaded = component),
      (error: unknown) => {
        pending = undefined;
        throw error;
      },
    ));
  function Screen(props: P) {
    const Component = loaded ?? use(start());
    return <Component {...props} />;
  }
  Screen.preload = () => start().then(() => undefined);
  everyScreen.push(Screen.preload);
  return Screen;
}

/** Loads every lazy screen defined so far (the page's tests render them at once). */
export function preloadLazyScreens(): Promise<void> {
  return Promise.all(everyScreen.map((preload) => preload())).then(() => undefined);
}
