// Marks a form as touched once the user types in it or tries to submit it,
// and unmarks it when the form is reset after a success. The style sheet
// shows invalid fields in red only inside a touched form, so a required field
// that the page itself emptied after a successful add is not flagged.
import { useCallback, useRef } from 'react';

export function useTouchedForm(): { ref: (form: HTMLFormElement | null) => void; untouch: () => void } {
  const current = useRef<HTMLFormElement | null>(null);
  const touch = useCallback(() => {
    if (current.current) current.current.dataset.touched = '';
  }, []);
  const ref = useCallback(
    (form: HTMLFormElement | null) => {
      current.current?.removeEventListener('input', touch, true);
      current.current?.removeEventListener('invalid', touch, true);
      current.current = form;
      // `invalid` does not bubble; capturing sees it for every field.
      form?.addEventListener('input', touch, true);
      form?.addEventListener('invalid', touch, true);
    },
    [touch],
  );
  const untouch = useCallback(() => {
    if (current.current) delete current.current.dataset.touched;
  }, []);
  return { ref, untouch };
}
