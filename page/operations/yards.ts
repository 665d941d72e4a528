// Yard selection: which yards are offered, in what order, which one is
// current after a (re)load, how each is labelled, and when a switch must be
// refused because work on the current yard is unsaved.
import type { Yard } from './records';

const collator = new Intl.Collator();

/** Active yards, primary ones first, then by name (the id when unnamed) in the device's collation. */
export function sortYards(yards: readonly Yard[]): Yard[] {
  return yards
    .filter((yard) => yard.active)
    .sort(
      (a, b) => Number(b.isPrimary) - Number(a.isPrimary) || collator.compare(a.name || a.id, b.name || b.id),
    );
}

/** The current yard after a load: kept when still listed, else the first; '' with no yards. */
export function pickCurrentYard(yards: readonly Yard[], currentYardId: string): string {
  if (currentYardId && yards.some((yard) => yard.id === currentYardId)) return currentYardId;
  return yards[0]?.id ?? '';
}

/** A yard's label in drop-downs: name, else address, else id. */
export function yardLabel(yard: Yard): string {
  return yard.name || yard.address || yard.id;
}

/** The line under the selector: address, else the mapped site's address, else nothing. */
export function yardAddressLine(yard: Yard | undefined): string {
  return yard ? yard.address || yard.mapAddress : '';
}

/** A notes edit: the text it started from and the current text. */
export interface NotesEdit {
  start: string;
  current: string;
}

export function hasUnsavedNotes(edits: Readonly<Record<string, NotesEdit>>): boolean {
  return Object.values(edits).some((edit) => edit.current !== edit.start);
}

export const UNSAVED_NOTES_REFUSAL = 'Save your unsaved trailer notes before changing yards.';
export const LAYOUT_EDIT_REFUSAL = 'Save or cancel layout edits before changing yards.';

/** Why a switch to another yard must not start now; '' when it may. */
export function yardSwitchRefusal(state: {
  notesEdits: Readonly<Record<string, NotesEdit>>;
  layoutEditorOpen: boolean;
}): string {
  if (hasUnsavedNotes(state.notesEdits)) return UNSAVED_NOTES_REFUSAL;
  if (state.layoutEditorOpen) return LAYOUT_EDIT_REFUSAL;
  return '';
}
