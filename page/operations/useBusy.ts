// A busy flag for one control's work. Double submission is prevented by
// the flag, not by a lock: a second start while the work runs does nothing.
// The flag is also kept in a ref so that two clicks before the next render
// still count as one. When the work is one that must hold the current yard
// in place, the flag also locks the yard drop-down.
import { useCallback, useRef, useState } from 'react';
import type { YardLock } from './dashboardSession';
import { useSession } from './sessionContext';

export function useBusy(lock?: YardLock): [boolean, (work: () => Promise<void>) => Promise<void>] {
  const session = useSession();
  const running = useRef(false);
  const [busy, setBusy] = useState(false);

  const run = useCallback(
    async (work: () => Promise<void>) => {
      if (running.current) return;
      running.current = true;
      setBusy(true);
      const release = lock ? session.acquireYardLock(lock) : undefined;
      try {
        await work();
      } finally {
        running.current = false;
        setBusy(false);
        release?.();
      }
    },
    [session, lock],
  );

  return [busy, run];
}
