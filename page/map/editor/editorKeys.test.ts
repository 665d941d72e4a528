import { describe, expect, it } from 'vitest';
import { editorKeyAction, nudgeValues } from './editorKeys';

describe('editor keys', () => {
  it.each([
    [{ key: 'ArrowLeft' }, { kind: 'move', dx: -1, dy: 0 }],
    [
      { key: 'ArrowDown', shiftKey: true },
      { kind: 'move', dx: 0, dy: 10 },
    ],
    [
      { key: 'ArrowUp', shiftKey: true },
      { kind: 'move', dx: 0, dy: -10 },
    ],
    [{ key: '[' }, { kind: 'rotate', step: -1 }],
    [{ key: ']' }, { kind: 'rotate', step: 1 }],
    [{ key: 'F2' }, { kind: 'rename' }],
    [{ key: 'T', shiftKey: true }, { kind: 'changeType' }],
    [{ key: 'Delete' }, { kind: 'delete' }],
    [{ key: 'Backspace' }, { kind: 'delete' }],
    [{ key: ' ' }, { kind: 'select' }],
    [{ key: 'Enter' }, { kind: 'select' }],
    // Left to the browser: Tab, other letters, and any shortcut with Ctrl, Alt or Meta.
    [{ key: 'Tab' }, null],
    [{ key: 'x' }, null],
    [{ key: 'ArrowLeft', ctrlKey: true }, null],
    [{ key: 'Delete', altKey: true }, null],
  ])('%o → %o', (press, action) => {
    expect(editorKeyAction(press)).toEqual(action);
  });

  it('moves like a drag: whole units, never past the top or left edge', () => {
    expect(nudgeValues({ x: 5, y: 300.4 }, -10, 1)).toEqual({ layoutX: 0, layoutY: 301 });
    expect(nudgeValues({ x: 2390, y: 1595 }, 10, 10)).toEqual({ layoutX: 2400, layoutY: 1605 });
  });
});
