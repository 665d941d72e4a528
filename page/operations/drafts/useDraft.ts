// A form field's state that is also kept as a draft of the dashboard
// session's account, so it comes back when the dashboard is shown again in
// the same window. Used like useState; a value equal to the initial one
// (the form emptied or reset after a save) keeps no draft.
import { createContext, useCallback, useRef, useState } from 'react';
import { useSession } from '../sessionContext';
import type { DraftStore } from './draftStore';

/** The store drafts outlive the dashboard in; without one, each dashboard keeps its own. */
export const DraftsContext = createContext<DraftStore | null>(null);

function sameValue(a: unknown, b: unknown): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

export function useDraft<T>(name: string, initial: T): [T, (value: T) => void] {
  const session = useSession();
  const [value, setValue] = useState<T>(() => session.drafts.read<T>(session.draftScope, name) ?? initial);
  const initialValue = useRef(initial);
  const update = useCallback(
    (next: T) => {
      setValue(next);
      session.drafts.write(
        session.draftScope,
        name,
        sameValue(next, initialValue.current) ? undefined : next,
      );
    },
    [session, name],
  );
  return [value, update];
}
