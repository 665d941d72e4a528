// The layout editor's state and actions, apart from the views: edit mode,
// the layout draft, the selected position, the editor drag, the add panel,
// the parking-row selection and tools, and every layout callable with its
// messages. Views subscribe with useSyncExternalStore and forward events.
//
// Invariants:
// - The draft holds unsaved geometry only; it is emptied by a save, a
//   cancel, leaving the editor and a yard switch, and survives the layout
//   loads that creations, renames, type changes and deletions run.
// - Drags compute each frame from the snapshot taken at the press (see
//   editorRules and rowGeometry); release or cancel ends a drag and keeps the
//   draft.
// - Every change but the geometry is one callable, followed by the layout
//   loader and an activity read inside the same error handling, so a reload
//   failure shows as that operation's failure.
import { errorText } from '../../shell/errorText';
import {
  canJoinRow,
  effectiveGeometry,
  isDock,
  newRowId,
  rowBounds,
  type LayoutDraft,
  type YardPosition,
} from '../layoutModel';
import {
  applyPatch,
  heightenRow,
  moveRow,
  rotateRow,
  scaleRow,
  snapshotRow,
  spaceRow,
  widenRow,
  type DraftPatch,
  type DraftValues,
  type RowSnapshot,
} from '../rows/rowGeometry';
import {
  DEFAULT_ROW_FORM,
  canvasTravel,
  dragValues,
  readRowForm,
  rotatePosition,
  rowName,
  rowSpaceArgs,
  savePayload,
  singlePositionArgs,
  sortedPicks,
  suggestedRowName,
  type DragStart,
  type PositionType,
  type RowFormText,
  type ScreenPoint,
} from './editorRules';
import { nudgeValues } from './editorKeys';

export type RowDragKind = 'move' | 'scale' | 'width' | 'height' | 'spacing';

export type EditorDrag =
  | ({ kind: 'position' } & DragStart)
  | { kind: 'row'; mode: RowDragKind; rowId: string; pointer: ScreenPoint; snapshot: RowSnapshot };

export interface LayoutEditorState {
  editing: boolean;
  draft: LayoutDraft;
  drag: EditorDrag | null;
  selectedPositionId: string;
  saving: boolean;
  creating: boolean;
  installing: boolean;
  addPanelOpen: boolean;
  addMode: 'single' | 'row';
  singleName: string;
  singleType: PositionType;
  rowForm: RowFormText;
  rowSelection: boolean;
  picks: ReadonlySet<string>;
  selectedRowId: string;
  rowOperation: boolean;
  /** The layout message slot. */
  message: string;
}

/** What the editor needs from the dashboard. */
export interface LayoutEditorHost {
  isSystemOwner(): boolean;
  currentYardId(): string;
  /** The current yard's positions, in list order. */
  yardPositions(): readonly YardPosition[];
  call(name: string, request: Record<string, unknown>): Promise<unknown>;
  loadLayout(): Promise<void>;
  readActivity(): Promise<void>;
  setEditorOpen(open: boolean): void;
  setLock(lock: 'layoutSave' | 'layoutInstall', on: boolean): void;
  clearBackgroundMessage(): void;
  confirm(text: string): boolean;
  prompt(text: string, value: string): string | null;
}

export const INITIAL_EDITOR_STATE: LayoutEditorState = {
  editing: false,
  draft: new Map(),
  drag: null,
  selectedPositionId: '',
  saving: false,
  creating: false,
  installing: false,
  addPanelOpen: false,
  addMode: 'single',
  singleName: '',
  singleType: 'parking',
  rowForm: DEFAULT_ROW_FORM,
  rowSelection: false,
  picks: new Set(),
  selectedRowId: '',
  rowOperation: false,
  message: '',
};

export const INSTALL_CONFIRMATION =
  'Install the approved Larkfield layout: 47 parking spots and 3 docks? Existing positions will be renamed/repositioned; trailers stay linked to their existing position IDs. This changes the yard for everyone.';

export class LayoutEditor {
  private current: LayoutEditorState = INITIAL_EDITOR_STATE;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly host: LayoutEditorHost) {}

  // ---- store ----

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = () => this.current;

  private set(patch: Partial<LayoutEditorState>): void {
    this.current = { ...this.current, ...patch };
    for (const listener of this.listeners) listener();
  }

  private setDraft(patch: DraftPatch | Map<string, DraftValues>): void {
    this.set({ draft: applyPatch(this.current.draft, patch) });
  }

  setMessage(message: string): void {
    this.set({ message });
  }

  private fail(error: unknown, fallback: string, logLabel?: string): void {
    if (logLabel) console.error(logLabel, error);
    else console.error(error);
    this.setMessage(errorText(error, fallback));
  }

  private async reload(): Promise<void> {
    await this.host.loadLayout();
    await this.host.readActivity();
  }

  /** Members of the selected row: the current yard's positions with its id, in list order. */
  rowMembers(rowId = this.current.selectedRowId): YardPosition[] {
    return rowId ? this.host.yardPositions().filter((p) => p.rowId === rowId) : [];
  }

  // ---- edit mode ----

  toggleEditing(): void {
    const leaving = this.current.editing;
    if (leaving) {
      this.set({ draft: new Map(), drag: null, addPanelOpen: false, singleName: '', singleType: 'parking' });
    }
    this.setMessage('');
    this.host.clearBackgroundMessage();
    this.set({ editing: !leaving });
    this.host.setEditorOpen(!leaving);
  }

  /** The yard switched: the draft and the row selection belong to the old yard. */
  yardSwitched(): void {
    this.set({ draft: new Map(), drag: null, selectedRowId: '', selectedPositionId: '' });
  }

  reset(): void {
    this.current = INITIAL_EDITOR_STATE;
    for (const listener of this.listeners) listener();
  }

  cancelChanges(): void {
    this.set({ draft: new Map(), drag: null, editing: false });
    this.host.setEditorOpen(false);
    this.setMessage('Yard layout changes canceled.');
  }

  async save(): Promise<void> {
    if (!this.host.isSystemOwner()) {
      this.setMessage('You do not have permission to save yard layouts.');
      return;
    }
    if (this.current.saving) return;
    this.set({ saving: true });
    this.host.setLock('layoutSave', true);
    this.setMessage('');
    try {
      await this.host.call('saveYardLayout', savePayload(this.host.yardPositions(), this.current.draft));
      await this.host.loadLayout();
      this.set({ draft: new Map(), drag: null, editing: false });
      this.host.setEditorOpen(false);
      await this.host.readActivity();
      this.setMessage('Yard layout saved successfully.');
    } catch (error) {
      this.fail(error, 'Unable to save yard layout.');
    } finally {
      this.set({ saving: false });
      this.host.setLock('layoutSave', false);
    }
  }

  // ---- pointer work ----

  /** A press on a position in edit mode. */
  pressPosition(position: YardPosition, pointer: ScreenPoint): boolean {
    if (!this.current.editing || !this.host.isSystemOwner()) return false;
    if (this.current.rowSelection) {
      this.togglePick(position);
      return true;
    }
    this.set({
      selectedRowId: '',
      selectedPositionId: position.id,
      drag: {
        kind: 'position',
        mode: 'move',
        positionId: position.id,
        pointer,
        geometry: this.geometryOf(position),
      },
    });
    return true;
  }

  /**
   * Enter or Space on a focused position: what a press does, without a drag.
   * In row selection mode it picks or unpicks the position; otherwise the
   * position becomes the selected one (its handles show) and any selected
   * row is deselected.
   */
  selectFromKeyboard(position: YardPosition): void {
    if (!this.current.editing || !this.host.isSystemOwner()) return;
    if (this.current.rowSelection) {
      this.togglePick(position);
      return;
    }
    this.set({ selectedRowId: '', selectedPositionId: position.id });
  }

  /** An arrow key on a focused position: it is selected and moved by (dx, dy) canvas units, into the draft like a drag. */
  nudge(position: YardPosition, dx: number, dy: number): void {
    if (!this.current.editing || !this.host.isSystemOwner() || this.current.rowSelection || this.current.drag)
      return;
    this.set({ selectedRowId: '', selectedPositionId: position.id });
    this.setDraft(new Map([[position.id, nudgeValues(this.geometryOf(position), dx, dy)]]));
  }

  pressResize(position: YardPosition, pointer: ScreenPoint): void {
    if (!this.current.editing || !this.host.isSystemOwner()) return;
    this.set({
      drag: {
        kind: 'position',
        mode: 'resize',
        positionId: position.id,
        pointer,
        geometry: this.geometryOf(position),
      },
    });
  }

  private geometryOf(position: YardPosition) {
    return effectiveGeometry(position, this.current.draft);
  }

  /** A press on one of the row toolbar's drag buttons. */
  pressRowTool(mode: RowDragKind, pointer: ScreenPoint): boolean {
    const { editing, selectedRowId, draft } = this.current;
    if (!editing || !this.host.isSystemOwner() || !selectedRowId) return false;
    const members = this.rowMembers();
    if (members.length < 2) {
      this.setMessage('Unable to find the selected parking row.');
      return false;
    }
    const snapshot = snapshotRow(members, draft);
    if (!snapshot) return false;
    this.set({ drag: { kind: 'row', mode, rowId: selectedRowId, pointer, snapshot } });
    return true;
  }

  pointerMove(pointer: ScreenPoint, zoom: number): void {
    const drag = this.current.drag;
    if (!drag) return;
    if (drag.kind === 'position') {
      this.setDraft(new Map([[drag.positionId, dragValues(drag, pointer, zoom)]]));
      return;
    }
    const { dx, dy } = canvasTravel(drag.pointer, pointer, zoom);
    const s = drag.snapshot;
    const patch =
      drag.mode === 'move'
        ? moveRow(s, dx, dy)
        : drag.mode === 'scale'
          ? scaleRow(s, dx, dy)
          : drag.mode === 'width'
            ? widenRow(s, dx)
            : drag.mode === 'height'
              ? heightenRow(s, dy)
              : spaceRow(s, dx, dy);
    if (patch) this.setDraft(patch);
  }

  endDrag(): void {
    if (this.current.drag) this.set({ drag: null });
  }

  // ---- single-position tools ----

  rotate(position: YardPosition, step: number): void {
    if (!this.current.editing) return;
    this.setDraft(new Map([[position.id, rotatePosition(position, this.current.draft, step)]]));
  }

  async rename(position: YardPosition): Promise<void> {
    if (!this.host.isSystemOwner()) {
      this.setMessage('Only the System Owner can rename yard positions.');
      return;
    }
    const answer = this.host.prompt(`Rename ${position.name}:`, position.name);
    if (answer === null) return;
    const name = answer.trim();
    if (!name) {
      this.setMessage('Position name cannot be empty.');
      return;
    }
    this.setMessage('');
    try {
      await this.host.call('renameYardPosition', { positionId: position.id, newName: name });
      await this.reload();
      this.setMessage(`${position.name} renamed to ${name}.`);
    } catch (error) {
      this.fail(error, 'Unable to rename yard position.', 'Rename yard position error:');
    }
  }

  async changeType(position: YardPosition): Promise<void> {
    if (!this.host.isSystemOwner()) {
      this.setMessage('Only the System Owner can change yard position types.');
      return;
    }
    const current = isDock(position) ? 'dock' : 'parking';
    const target = current === 'dock' ? 'parking' : 'dock';
    if (!this.host.confirm(`Change ${position.name} from ${current} to ${target}?`)) return;
    this.setMessage('');
    try {
      await this.host.call('changeYardPositionType', { positionId: position.id, newType: target });
      let renamed = '';
      if (this.host.confirm(`${position.name} is now a ${target}.\n\nWould you like to rename it?`)) {
        const answer = this.host.prompt(`Enter the new name for ${position.name}:`, position.name);
        const name = answer?.trim() ?? '';
        if (name && name !== position.name) {
          await this.host.call('renameYardPosition', { positionId: position.id, newName: name });
          renamed = name;
        }
      }
      await this.reload();
      this.setMessage(
        renamed
          ? `${position.name} changed from ${current} to ${target} and was renamed to ${renamed}.`
          : `${position.name} changed from ${current} to ${target}.`,
      );
    } catch (error) {
      this.fail(error, 'Unable to change yard position type.', 'Change yard position type error:');
    }
  }

  async remove(position: YardPosition): Promise<void> {
    if (!this.host.isSystemOwner()) {
      this.setMessage('Only the System Owner can delete yard positions.');
      return;
    }
    if (position.occupiedByTrailerId) {
      this.setMessage(`${position.name} cannot be deleted because it is occupied.`);
      return;
    }
    const what = isDock(position) ? 'the dock' : 'the parking position';
    if (!this.host.confirm(`Delete ${position.name}?\n\nThis will permanently remove ${what} from the yard.`))
      return;
    this.setMessage('');
    try {
      await this.host.call('deleteYardPosition', { positionId: position.id });
      const draft = new Map(this.current.draft);
      draft.delete(position.id);
      this.set({
        draft,
        selectedPositionId:
          this.current.selectedPositionId === position.id ? '' : this.current.selectedPositionId,
      });
      await this.reload();
      this.setMessage(`${position.name} deleted successfully.`);
    } catch (error) {
      this.fail(error, 'Unable to delete yard position.', 'Delete yard position error:');
    }
  }

  // ---- add panel ----

  toggleAddPanel(): void {
    this.set({ addPanelOpen: !this.current.addPanelOpen });
    this.setMessage('');
  }

  setAddMode(addMode: 'single' | 'row'): void {
    this.set({ addMode });
  }

  setSingle(patch: { name?: string; type?: PositionType }): void {
    this.set({
      singleName: patch.name ?? this.current.singleName,
      singleType: patch.type ?? this.current.singleType,
    });
  }

  setRowForm(patch: Partial<RowFormText>): void {
    this.set({ rowForm: { ...this.current.rowForm, ...patch } });
  }

  cancelAdd(): void {
    if (this.current.addMode === 'single') this.set({ singleName: '', singleType: 'parking' });
    this.set({ addPanelOpen: false });
    this.setMessage('');
  }

  async createSingle(): Promise<void> {
    if (!this.host.isSystemOwner()) {
      this.setMessage('Only the System Owner can create yard positions.');
      return;
    }
    const name = this.current.singleName.trim();
    if (!name) {
      this.setMessage('Enter a name for the new position.');
      return;
    }
    const yardId = this.host.currentYardId();
    if (!yardId) {
      this.setMessage('Unable to determine the current yard.');
      return;
    }
    if (this.current.creating) return;
    this.set({ creating: true });
    this.setMessage('');
    try {
      await this.host.call('createYardPosition', singlePositionArgs(yardId, name, this.current.singleType));
      await this.reload();
      this.set({ singleName: '', singleType: 'parking' });
      this.setMessage(`${name} created successfully.`);
    } catch (error) {
      this.fail(error, 'Unable to create yard position.', 'Create yard position error:');
    } finally {
      this.set({ creating: false });
    }
  }

  async createRow(): Promise<void> {
    if (!this.host.isSystemOwner()) {
      this.setMessage('Only the System Owner can create parking rows.');
      return;
    }
    const yardId = this.host.currentYardId();
    if (!yardId) {
      this.setMessage('Unable to determine the current yard.');
      return;
    }
    if (this.current.creating) return;
    const form = readRowForm(this.current.rowForm);
    const name = rowName(form);
    this.set({ creating: true });
    this.setMessage(`Creating ${form.count} parking spaces in ${name}...`);
    try {
      for (const args of rowSpaceArgs(yardId, form, newRowId())) {
        await this.host.call('createYardPosition', args);
      }
      await this.reload();
      this.setMessage(`${form.count} parking spaces created successfully in ${name}.`);
    } catch (error) {
      this.fail(error, 'Unable to create the parking row.', 'Create parking row error:');
    } finally {
      this.set({ creating: false });
    }
  }

  // ---- parking rows ----

  toggleRowSelection(): void {
    if (this.current.rowSelection) {
      this.set({ rowSelection: false, picks: new Set() });
      this.setMessage('Parking row selection canceled.');
      return;
    }
    this.set({ addPanelOpen: false, selectedPositionId: '', picks: new Set(), rowSelection: true });
    this.setMessage('Select the parking positions that belong to this row.');
  }

  private togglePick(position: YardPosition): void {
    if (!canJoinRow(position)) {
      this.setMessage('Only parking positions can be added to a parking row.');
      return;
    }
    const picks = new Set(this.current.picks);
    if (picks.has(position.id)) picks.delete(position.id);
    else picks.add(position.id);
    this.set({ picks });
  }

  async groupPicks(): Promise<void> {
    if (!this.host.isSystemOwner()) {
      this.setMessage('Only the System Owner can create parking rows.');
      return;
    }
    if (this.current.picks.size < 2) {
      this.setMessage('Select at least two parking positions.');
      return;
    }
    const sorted = sortedPicks(this.host.yardPositions(), this.current.picks);
    if (sorted.length < 2) {
      this.setMessage('Unable to find the selected parking positions.');
      return;
    }
    const answer = this.host.prompt('Enter a name for this parking row:', suggestedRowName(sorted));
    if (answer === null) return;
    const typed = answer.trim();
    if (!typed) {
      this.setMessage('Parking row name cannot be empty.');
      return;
    }
    if (this.current.rowOperation) return;
    this.set({ rowOperation: true });
    this.setMessage(`Creating ${typed}...`);
    try {
      const result = (await this.host.call('groupYardPositionsIntoRow', {
        positionIds: sorted.map((p) => p.id),
        rowName: typed,
      })) as { rowName?: unknown } | null;
      await this.reload();
      this.set({ picks: new Set(), rowSelection: false, selectedPositionId: '' });
      const row = typeof result?.rowName === 'string' && result.rowName ? result.rowName : typed;
      this.setMessage(`${row} created with ${sorted.length} parking spaces.`);
    } catch (error) {
      this.fail(error, 'Unable to create the parking row.', 'Group parking row error:');
    } finally {
      this.set({ rowOperation: false });
    }
  }

  selectRow(position: YardPosition): void {
    this.set({ selectedRowId: position.rowId, selectedPositionId: '' });
    this.setMessage(`Selected parking row ${position.rowName || position.rowId}.`);
  }

  deselectRow(): void {
    this.set({ selectedRowId: '' });
    this.setMessage('Parking row deselected.');
  }

  async removeFromRow(position: YardPosition): Promise<void> {
    if (!this.current.editing || !this.host.isSystemOwner() || !position.rowId || this.current.rowOperation)
      return;
    this.set({ rowOperation: true });
    this.setMessage(`Removing ${position.name} from its row...`);
    try {
      await this.host.call('removeYardPositionFromRow', { positionId: position.id });
      await this.host.loadLayout();
      const picks = new Set(this.current.picks);
      picks.delete(position.id);
      this.set({ selectedRowId: '', selectedPositionId: position.id, picks, drag: null });
      this.setMessage(`${position.name} is now an independent parking spot.`);
      await this.host.readActivity();
    } catch (error) {
      this.fail(error, 'Unable to remove this spot from its row.');
    } finally {
      this.set({ rowOperation: false });
    }
  }

  rotateRow(step: number): void {
    const { editing, selectedRowId, draft } = this.current;
    if (!editing || !this.host.isSystemOwner() || !selectedRowId) return;
    const members = this.rowMembers();
    if (members.length < 2 || !rowBounds(members, draft)) {
      this.setMessage('Unable to find the selected parking row.');
      return;
    }
    const patch = rotateRow(members, draft, step);
    if (patch) this.setDraft(patch);
  }

  // ---- built-in layout ----

  async install(): Promise<void> {
    if (!this.host.isSystemOwner() || this.current.installing) return;
    const yardId = this.host.currentYardId();
    if (!yardId) {
      this.setMessage('Unable to determine the current yard.');
      return;
    }
    if (!this.host.confirm(INSTALL_CONFIRMATION)) return;
    this.set({ installing: true });
    this.host.setLock('layoutInstall', true);
    try {
      await this.host.call('saveYardLayout', { preset: 'larkfield-2025-v1', yardId });
      await this.reload();
      this.setMessage(
        'Larkfield layout installed. Review occupied spots against the real yard before operating.',
      );
    } catch (error) {
      this.fail(error, 'Unable to install Larkfield layout.');
    } finally {
      this.set({ installing: false });
      this.host.setLock('layoutInstall', false);
    }
  }
}
