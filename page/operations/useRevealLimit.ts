// Long lists (a yard's fleet, a year of activity) are put on screen in steps:
// the first rows at once, the next ones as the user scrolls towards the end.
// Every row stays reachable by scrolling; only the cost of building
// thousands of rows that nobody has scrolled to is saved. Where the page
// cannot observe scrolling, every row is shown at once.
import { useCallback, useEffect, useRef, useState } from 'react';

/**
 * How many rows to show now, and a ref for an element placed after the last
 * shown row. The count starts again at `step` whenever `resetKey` changes:
 * pass what makes it another list (the search, the filters, the yard), never
 * the list itself, so that a re-read of the same list keeps what the user
 * has scrolled to.
 */
export function useRevealLimit(resetKey: unknown, step = 150): [number, (element: Element | null) => void] {
  const observable = typeof IntersectionObserver !== 'undefined';
  const [limit, setLimit] = useState(step);
  const observer = useRef<IntersectionObserver | null>(null);

  useEffect(() => setLimit(step), [resetKey, step]);

  // A new callback per limit: observing again reports a sentinel that is still in view.
  const sentinel = useCallback(
    (element: Element | null) => {
      observer.current?.disconnect();
      observer.current = null;
      if (!element || !observable) return;
      observer.current = new IntersectionObserver(
        (entries) => {
          if (entries.some((entry) => entry.isIntersecting)) setLimit(limit + step);
        },
        { rootMargin: '1200px 0px' },
      );
      observer.current.observe(element);
    },
    [limit, step, observable],
  );

  return [observable ? limit : Infinity, sentinel];
}
