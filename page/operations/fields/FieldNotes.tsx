// A form's field notes: the counters of the fields near their limits and
// what keeps the form from being sent, in one block under the form's row of
// fields (a note under each field would push the neighbouring fields of the
// row out of line). Each field also carries its problem as its validity
// message, so the form refuses to submit and the browser's own bubble says
// the same words.
import { useCallback, useLayoutEffect, useRef } from 'react';

/** A ref for an input that sets its custom validity to `problem` ('' is valid). */
export function useValidity<T extends HTMLInputElement | HTMLTextAreaElement>(problem: string) {
  const element = useRef<T | null>(null);
  useLayoutEffect(() => {
    element.current?.setCustomValidity(problem);
  }, [problem]);
  return useCallback(
    (node: T | null) => {
      element.current = node;
      node?.setCustomValidity(problem);
    },
    [problem],
  );
}

export interface FieldNote {
  /** The field's label, before its counter; also names the note's element (see noteId). */
  label: string;
  counter: string;
  problem: string;
}

/** The id of one field's note in the block `blockId`, for the field's aria-describedby. */
export function noteId(blockId: string, label: string): string {
  return `${blockId}-${label.replace(/\W+/g, '-').toLowerCase()}`;
}

export function FieldNotes({ id, notes }: { id: string; notes: readonly FieldNote[] }) {
  const shown = notes.filter((note) => note.counter || note.problem);
  return (
    <div id={id} className="field-notes" aria-live="polite">
      {shown.map((note) =>
        note.problem ? (
          <p key={note.label} id={noteId(id, note.label)} className="field-note field-note--problem">
            {note.problem}
          </p>
        ) : (
          <p key={note.label} id={noteId(id, note.label)} className="field-note">
            {note.label}: {note.counter} characters
          </p>
        ),
      )}
    </div>
  );
}
