import { act, render, screen } from '@testing-library/react';
import { Suspense } from 'react';
import { describe, expect, it } from 'vitest';
import { ErrorBoundary } from './ErrorBoundary';
import { lazyScreen } from './lazyScreen';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const Shown = ({ name }: { name: string }) => <p>Screen {name}</p>;

describe('lazyScreen', () => {
  it('shows the placeholder until its chunk is in, loads it once, and then renders at once', async () => {
    const chunk = deferred<typeof Shown>();
    let loads = 0;
    const Screen = lazyScreen(() => {
      loads += 1;
      return chunk.promise;
    });
    expect(loads).toBe(0);
    // A render that suspends is awaited in act, as React asks of tests.
    const view = await act(async () =>
      render(
        <Suspense fallback={<p>Loading...</p>}>
          <Screen name="A" />
        </Suspense>,
      ),
    );
    expect(screen.getByText('Loading...')).toBeInTheDocument();
    await act(async () => chunk.resolve(Shown));
    expect(await screen.findByText('Screen A')).toBeInTheDocument();
    view.unmount();

    // Loaded: a new mount does not suspend, and the chunk is not fetched again.
    render(
      <Suspense fallback={<p>Loading...</p>}>
        <Screen name="B" />
      </Suspense>,
    );
    expect(screen.getByText('Screen B')).toBeInTheDocument();
    expect(screen.queryByText('Loading...')).not.toBeInTheDocument();
    expect(loads).toBe(1);
  });

  it('tries a chunk that failed to load again on the next render', async () => {
    const attempts = [deferred<typeof Shown>(), deferred<typeof Shown>()];
    let loads = 0;
    const Screen = lazyScreen(() => attempts[loads++].promise);
    const tree = (
      <ErrorBoundary>
        <Suspense fallback={<p>Loading...</p>}>
          <Screen name="C" />
        </Suspense>
      </ErrorBoundary>
    );
    const view = await act(async () => render(tree));
    const quiet = console.error;
    console.error = () => undefined;
    try {
      await act(async () => attempts[0].reject(new TypeError('Failed to fetch dynamically imported module')));
    } finally {
      console.error = quiet;
    }
    expect(screen.queryByText('Screen C')).not.toBeInTheDocument();
    view.unmount();

    await act(async () => render(tree));
    await act(async () => attempts[1].resolve(Shown));
    expect(await screen.findByText('Screen C')).toBeInTheDocument();
    expect(loads).toBe(2);
  });

  it('preload fetches the chunk without rendering it', async () => {
    const chunk = deferred<typeof Shown>();
    let loads = 0;
    const Screen = lazyScreen(() => {
      loads += 1;
      return chunk.promise;
    });
    const preloaded = Screen.preload();
    expect(loads).toBe(1);
    chunk.resolve(Shown);
    await preloaded;
    render(<Screen name="D" />);
    expect(screen.getByText('Screen D')).toBeInTheDocument();
  });
});
