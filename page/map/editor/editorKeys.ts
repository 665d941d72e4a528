// The layout editor from the keyboard: which key does what to the focused
// position, and the draft a keyboard move writes. Every action ends in the
// same editor operation the pointer uses (the move draft, the rotate step,
// rename, type change and delete with their prompts and confirmations).
//
// Units: a key step is canvas units, 1 per press, 10 with Shift.
import type { PositionGeometry } from '../layoutModel';
import type { DraftValues } from '../rows/rowGeometry';

export type EditorKeyAction =
  | { kind: 'move'; dx: number; dy: number }
  | { kind: 'rotate'; step: -1 | 1 }
  | { kind: 'rename' }
  | { kind: 'changeType' }
  | { kind: 'delete' }
  /** Enter or Space: select the position (show its handles), or pick it in row selection mode. */
  | { kind: 'select' };

export interface KeyPress {
  key: string;
  shiftKey?: boolean;
  altKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
}

export const KEY_STEP = 1;
export const SHIFT_KEY_STEP = 10;

/** The hint the editor shows, and that each position's description points to. */
export const EDITOR_KEYS_HINT =
  'Keyboard: Tab to a position, then arrow keys move it (Shift for 10 px), [ and ] rotate it, F2 renames it, T changes its type, Delete removes it, Enter shows its handles.';

const ARROWS: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

/** What a key on a focused position does; null leaves the key to the browser. */
export function editorKeyAction(press: KeyPress): EditorKeyAction | null {
  // Shortcuts of the browser and the desktop stay theirs.
  if (press.ctrlKey || press.metaKey || press.altKey) return null;
  const arrow = ARROWS[press.key];
  if (arrow) {
    const step = press.shiftKey ? SHIFT_KEY_STEP : KEY_STEP;
    return { kind: 'move', dx: arrow[0] * step, dy: arrow[1] * step };
  }
  switch (press.key) {
    case '[':
      return { kind: 'rotate', step: -1 };
    case ']':
      return { kind: 'rotate', step: 1 };
    case 'F2':
      return { kind: 'rename' };
    case 't':
    case 'T':
      return { kind: 'changeType' };
    case 'Delete':
    case 'Backspace':
      return { kind: 'delete' };
    case 'Enter':
    case ' ':
      return { kind: 'select' };
    default:
      return null;
  }
}

/** The draft of a keyboard move: like a drag, never past the canvas's top or left edge, no limit right or down. */
export function nudgeValues(
  geometry: Pick<PositionGeometry, 'x' | 'y'>,
  dx: number,
  dy: number,
): DraftValues {
  return {
    layoutX: Math.max(0, Math.round(geometry.x + dx)),
    layoutY: Math.max(0, Math.round(geometry.y + dy)),
  };
}
