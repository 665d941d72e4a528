// The layout editor's views on the yard map: the settings group's buttons,
// the editor notice, the add panel, the selected position's handles, the row
// notice and the row toolbar floating over the canvas. State and actions live
// in LayoutEditor; these components only render and forward events.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useSyncExternalStore,
  type KeyboardEvent,
  type PointerEvent,
  type ReactNode,
} from 'react';
import { useCapabilities, useDashboardState, useSession, useYardView } from '../../operations/sessionContext';
import { keepFocus, mapViewport, positionBox } from '../keepFocus';
import {
  BUILT_IN_LAYOUT_PRESET,
  canvasSize,
  effectiveGeometry,
  isDock,
  rowBounds,
  type YardPosition,
} from '../layoutModel';
import type { PositionBox } from '../PositionBox';
import { toolbarAnchor } from '../rows/rowGeometry';
import { useCoarsePointer } from '../useCoarsePointer';
import type { Size } from '../viewMath';
import { useBackgrounds, type YardMapSectionProps } from '../YardMapSection';
import { EDITOR_KEYS_HINT, editorKeyAction } from './editorKeys';
import { COARSE_HANDLES, FINE_HANDLES, handleLayout, type StackHandle } from './handleLayout';
import { LayoutEditor, type LayoutEditorState, type RowDragKind } from './layoutEditor';
import './editor.css';

/** The current zoom, read from the canvas's drawn size. */
function zoomOfCanvas(): number {
  const canvas = document.querySelector<HTMLElement>('[data-testid="map-canvas"]');
  if (!canvas || !canvas.offsetWidth) return 1;
  const zoom = canvas.getBoundingClientRect().width / canvas.offsetWidth;
  return Number.isFinite(zoom) && zoom > 0 ? zoom : 1;
}

/** Follows the pointer on the window while a drag runs, so it never slips off a small box. */
function useDragTracking(editor: LayoutEditor, dragging: boolean) {
  useEffect(() => {
    if (!dragging) return;
    const move = (event: globalThis.PointerEvent) =>
      editor.pointerMove({ x: event.clientX, y: event.clientY }, zoomOfCanvas());
    const end = () => editor.endDrag();
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
    };
  }, [editor, dragging]);
}

function useLayoutEditorInstance(): LayoutEditor {
  const session = useSession();
  const ref = useRef<LayoutEditor | null>(null);
  if (!ref.current) {
    ref.current = new LayoutEditor({
      isSystemOwner: () => session.capabilities.isSystemOwner,
      currentYardId: () => session.getState().currentYardId,
      yardPositions: () => {
        const { positions, currentYardId } = session.getState();
        return positions.filter((p) => p.yardId === currentYardId);
      },
      call: (name, request) => session.call(name as Parameters<typeof session.call>[0], request),
      loadLayout: async () => {
        await session.loadLayout();
      },
      readActivity: () => session.readActivity(),
      setEditorOpen: (open) => session.setLayoutEditorOpen(open),
      setLock: session.yardLockHolder(),
      clearBackgroundMessage: () => session.backgrounds.setMessage(''),
      confirm: (text) => window.confirm(text),
      prompt: (text, value) => window.prompt(text, value),
    });
  }
  const editor = ref.current;
  useEffect(() => session.onYardSwitch(() => editor.yardSwitched()), [session, editor]);
  return editor;
}

function stop(event: PointerEvent) {
  event.stopPropagation();
}

/** Where focus goes when a handle's action takes the handles away: the position, else the map. */
function toPositionOrMap(positionId: string) {
  return [() => positionBox(positionId), mapViewport];
}

function Handles({
  editor,
  position,
  canvas,
  busy,
}: {
  editor: LayoutEditor;
  position: YardPosition;
  canvas: Size;
  busy: { rowOperation: boolean; saving: boolean };
}) {
  // The draft is read here, so a drag re-renders the handles and nothing else of the decoration.
  const draft = useSyncExternalStore(editor.subscribe, () => editor.getState().draft);
  const metrics = useCoarsePointer() ? COARSE_HANDLES : FINE_HANDLES;
  const inRow = Boolean(position.rowId);
  const layout = handleLayout(effectiveGeometry(position, draft), canvas, inRow, metrics);
  const rotateWidth = metrics.sideReach - metrics.gap - 4;
  const stacked = (handle: StackHandle) => ({ top: layout.stackTops[handle], left: layout.stackCentre });
  const back = toPositionOrMap(position.id);
  return (
    <div className="editor-handles" data-stack={layout.stackSide}>
      <span className="editor-handle editor-handle--tag" style={{ top: layout.tagTop }}>
        MOVE
      </span>
      <button
        type="button"
        className="editor-handle editor-handle--rotate"
        aria-label="Rotate counterclockwise"
        style={{ top: layout.rotateTops[0], left: layout.rotateLeft, width: rotateWidth }}
        onPointerDown={stop}
        onClick={() => editor.rotate(position, -1)}
      >
        ↺
      </button>
      <button
        type="button"
        className="editor-handle editor-handle--rotate"
        aria-label="Rotate clockwise"
        style={{ top: layout.rotateTops[1], left: layout.rotateLeft, width: rotateWidth }}
        onPointerDown={stop}
        onClick={() => editor.rotate(position, 1)}
      >
        ↻
      </button>
      <button
        type="button"
        className="editor-handle editor-handle--delete"
        style={{ top: layout.cornerTop, left: layout.deleteLeft, width: metrics.deleteWidth }}
        onPointerDown={stop}
        onClick={() => keepFocus(() => editor.remove(position), ...back)}
      >
        DELETE
      </button>
      <button
        type="button"
        className="editor-handle editor-handle--resize"
        style={{ top: layout.cornerTop, left: layout.resizeLeft, width: metrics.resizeWidth }}
        onPointerDown={(event) => {
          event.stopPropagation();
          event.preventDefault();
          editor.pressResize(position, { x: event.clientX, y: event.clientY });
        }}
      >
        RESIZE
      </button>
      <button
        type="button"
        className="editor-handle editor-handle--below"
        style={stacked('rename')}
        onPointerDown={stop}
        onClick={() => keepFocus(() => editor.rename(position), ...back)}
      >
        RENAME
      </button>
      <button
        type="button"
        className="editor-handle editor-handle--below"
        style={stacked('type')}
        onPointerDown={stop}
        onClick={() => keepFocus(() => editor.changeType(position), ...back)}
      >
        TYPE
      </button>
      {inRow && (
        <>
          <button
            type="button"
            className="editor-handle editor-handle--below editor-handle--row"
            style={stacked('selectRow')}
            onPointerDown={stop}
            onClick={() => keepFocus(() => editor.selectRow(position), rowToolbarButton, ...back)}
          >
            SELECT ROW
          </button>
          <button
            type="button"
            className="editor-handle editor-handle--below editor-handle--unrow"
            style={stacked('removeFromRow')}
            disabled={busy.rowOperation || busy.saving}
            onPointerDown={stop}
            onClick={() => keepFocus(() => editor.removeFromRow(position), ...back)}
          >
            {busy.rowOperation ? 'WORKING...' : 'REMOVE FROM ROW'}
          </button>
        </>
      )}
    </div>
  );
}

/** "Edit Yard Layout" / "Exit Layout Editor", where focus goes when the editor closes under it. */
function editorToggle(): HTMLElement | null {
  return document.querySelector<HTMLElement>('[data-editor-toggle]');
}

/** "Add Position", where focus goes when the add panel closes under it. */
function addPositionButton(): HTMLElement | null {
  return document.querySelector<HTMLElement>('[data-add-position]');
}

/** "Group Existing Positions", where focus goes when a grouping ends the row selection. */
function rowSelectionButton(): HTMLElement | null {
  return document.querySelector<HTMLElement>('[data-row-selection]');
}

const EDITOR_KEYS_HINT_ID = 'layout-editor-keys';

/** The row toolbar's first button, where focus goes once a row is selected from the keyboard. */
function rowToolbarButton(): HTMLElement | null {
  return document.querySelector<HTMLElement>('.row-toolbar button');
}

/** Keys on a focused position: the same editor operations as the pointer and the handles. */
function positionKeyHandler(editor: LayoutEditor) {
  return (event: KeyboardEvent<HTMLElement>, position: YardPosition) => {
    if (event.target !== event.currentTarget) return;
    const action = editorKeyAction(event);
    if (!action) return;
    // In row selection mode a position is only picked or unpicked, as a press does.
    if (editor.getState().rowSelection && action.kind !== 'select') return;
    event.preventDefault();
    event.stopPropagation();
    const box = event.currentTarget;
    const back = toPositionOrMap(position.id);
    switch (action.kind) {
      case 'select':
        editor.selectFromKeyboard(position);
        break;
      case 'move':
        editor.nudge(position, action.dx, action.dy);
        // The box moves under the focus; keep it in sight.
        setTimeout(() => box.scrollIntoView?.({ block: 'nearest', inline: 'nearest' }), 0);
        break;
      case 'rotate':
        editor.selectFromKeyboard(position);
        editor.rotate(position, action.step);
        break;
      case 'rename':
        keepFocus(() => editor.rename(position), ...back);
        break;
      case 'changeType':
        keepFocus(() => editor.changeType(position), ...back);
        break;
      case 'delete':
        keepFocus(() => editor.remove(position), ...back);
        break;
    }
  };
}

const ROW_DRAGS: Array<{ mode: RowDragKind; label: string; cursor: string; title?: string }> = [
  { mode: 'move', label: 'MOVE ROW', cursor: 'grab' },
  { mode: 'width', label: 'WIDTH', cursor: 'ew-resize' },
  { mode: 'height', label: 'HEIGHT', cursor: 'ns-resize' },
  {
    mode: 'spacing',
    label: 'SPACING',
    cursor: 'move',
    title: 'Drag along the row to increase or decrease gaps',
  },
  { mode: 'scale', label: 'SCALE ROW', cursor: 'nwse-resize' },
];

function RowToolbar({
  editor,
  state,
  canvas,
}: {
  editor: LayoutEditor;
  state: LayoutEditorState;
  canvas: { width: number; height: number };
}) {
  const members = editor.rowMembers();
  const bounds = rowBounds(members, state.draft);
  if (!bounds) return null;
  const anchor = toolbarAnchor(bounds, canvas);
  const dragButton = (mode: RowDragKind) => {
    const spec = ROW_DRAGS.find((d) => d.mode === mode)!;
    const active = state.drag?.kind === 'row' && state.drag.mode === mode;
    return (
      <button
        key={mode}
        type="button"
        className="row-tool"
        title={spec.title}
        style={{ cursor: mode === 'move' && active ? 'grabbing' : spec.cursor }}
        onPointerDown={(event) => {
          event.stopPropagation();
          event.preventDefault();
          editor.pressRowTool(mode, { x: event.clientX, y: event.clientY });
        }}
      >
        {spec.label}
      </button>
    );
  };
  return (
    <div
      className="row-toolbar"
      role="toolbar"
      aria-label="Parking row tools"
      style={{ left: anchor.x, top: anchor.y }}
      onPointerDown={stop}
    >
      <button
        type="button"
        className="row-tool"
        aria-label="Rotate counterclockwise"
        onClick={() => editor.rotateRow(-1)}
      >
        ↺
      </button>
      {dragButton('move')}
      <button
        type="button"
        className="row-tool"
        aria-label="Rotate clockwise"
        onClick={() => editor.rotateRow(1)}
      >
        ↻
      </button>
      {dragButton('width')}
      {dragButton('height')}
      {dragButton('spacing')}
      {dragButton('scale')}
    </div>
  );
}

function AddPanel({ editor, state }: { editor: LayoutEditor; state: LayoutEditorState }) {
  const { creating, addMode, rowForm } = state;
  const field = (label: string, key: keyof typeof rowForm, attrs: Record<string, string | number>) => (
    <label className="editor-field">
      <span>{label}</span>
      <input
        {...attrs}
        value={rowForm[key]}
        disabled={creating}
        onChange={(event) => editor.setRowForm({ [key]: event.target.value })}
      />
    </label>
  );
  return (
    <section className="editor-add-panel" aria-labelledby="add-position-heading">
      <h3 id="add-position-heading">Add Yard Position</h3>
      <p>Create one position or an entire parking row.</p>
      <div className="editor-modes">
        <button
          type="button"
          className={`button ${addMode === 'single' ? 'button--green' : 'button--map'}`}
          aria-pressed={addMode === 'single'}
          disabled={creating}
          onClick={() => editor.setAddMode('single')}
        >
          Single Position
        </button>
        <button
          type="button"
          className={`button ${addMode === 'row' ? 'button--green' : 'button--map'}`}
          aria-pressed={addMode === 'row'}
          disabled={creating}
          onClick={() => editor.setAddMode('row')}
        >
          Parking Row
        </button>
      </div>
      {addMode === 'single' ? (
        <form
          className="editor-form"
          onSubmit={(event) => {
            event.preventDefault();
            void editor.createSingle();
          }}
        >
          <label className="editor-field">
            <span>Position Name</span>
            <input
              type="text"
              placeholder="Example: P-003 or Dock 2"
              maxLength={100}
              value={state.singleName}
              disabled={creating}
              onChange={(event) => editor.setSingle({ name: event.target.value })}
            />
          </label>
          <label className="editor-field">
            <span>Position Type</span>
            <select
              value={state.singleType}
              disabled={creating}
              onChange={(event) => editor.setSingle({ type: event.target.value as 'parking' | 'dock' })}
            >
              <option value="parking">Parking</option>
              <option value="dock">Dock</option>
            </select>
          </label>
          <div className="editor-actions">
            <button type="submit" className="button button--green" disabled={creating}>
              {creating ? 'Creating...' : 'Create Position'}
            </button>
            <button
              type="button"
              className="button button--slate"
              disabled={creating}
              onClick={() => keepFocus(() => editor.cancelAdd(), addPositionButton)}
            >
              Cancel
            </button>
          </div>
        </form>
      ) : (
        <form
          className="editor-form editor-form--row"
          noValidate
          onSubmit={(event) => {
            event.preventDefault();
            void editor.createRow();
          }}
        >
          {field('Position Prefix', 'prefix', { type: 'text', placeholder: 'Example: P-', maxLength: 40 })}
          {field('Starting Number', 'start', { type: 'number', min: 1 })}
          {field('Number of Spaces', 'count', { type: 'number', min: 1, max: 200 })}
          {field('Space Width', 'width', { type: 'number', min: 30 })}
          {field('Space Height', 'height', { type: 'number', min: 20 })}
          {field('Rotation', 'rotation', { type: 'number', min: -360, max: 360, step: 1 })}
          {field('Gap Between Spaces', 'gap', { type: 'number', min: 0 })}
          <div className="editor-actions">
            <button type="submit" className="button button--green" disabled={creating}>
              {creating ? 'Creating Row...' : 'Create Parking Row'}
            </button>
            <button
              type="button"
              className="button button--slate"
              disabled={creating}
              onClick={() => keepFocus(() => editor.cancelAdd(), addPositionButton)}
            >
              Cancel
            </button>
          </div>
        </form>
      )}
    </section>
  );
}

/** Everything the editor adds to the yard map section, for the system owner. */
export function useLayoutEditorMap(): YardMapSectionProps & { canvasOverlay?: ReactNode } {
  const editor = useLayoutEditorInstance();
  const state = useSyncExternalStore(editor.subscribe, editor.getState);
  const dashboard = useDashboardState();
  const { isSystemOwner } = useCapabilities();
  const { yardPositions } = useYardView();
  const backgrounds = useBackgrounds();
  useDragTracking(editor, state.drag !== null);

  const editing = state.editing && dashboard.layoutEditorOpen;
  const busyBackground = backgrounds.uploading;
  const canvas = canvasSize(dashboard.loadedYard);
  const primaryYardId = useMemo(
    () =>
      dashboard.yards.find((y) => y.isPrimary)?.id ??
      (dashboard.yards.length === 1 ? dashboard.yards[0].id : ''),
    [dashboard.yards],
  );
  const showInstall =
    isSystemOwner &&
    !!dashboard.currentYardId &&
    dashboard.currentYardId === primaryYardId &&
    dashboard.loadedYard?.mapPreset !== BUILT_IN_LAYOUT_PRESET;

  // One press handler for every position, so that a draft change re-renders
  // only the positions whose geometry or marks changed.
  const press = useCallback(
    (event: PointerEvent<HTMLElement>, position: YardPosition) => {
      if (event.button !== 0) return;
      if (editor.pressPosition(position, { x: event.clientX, y: event.clientY })) {
        event.stopPropagation();
        event.preventDefault();
      }
    },
    [editor],
  );
  const keyDown = useMemo(() => positionKeyHandler(editor), [editor]);
  const { selectedPositionId, selectedRowId, picks, rowSelection, rowOperation, saving } = state;
  const draggedId = state.drag?.kind === 'position' ? state.drag.positionId : '';
  const canvasWidth = canvas.width;
  const canvasHeight = canvas.height;
  const decorate = useMemo(() => {
    if (!isSystemOwner) return undefined;
    if (!editing) {
      // Picked spots keep their check mark on the map until the row selection ends.
      if (picks.size === 0) return undefined;
      return (position: YardPosition): Partial<React.ComponentProps<typeof PositionBox>> =>
        picks.has(position.id) ? { picked: true } : {};
    }
    return (position: YardPosition): Partial<React.ComponentProps<typeof PositionBox>> => {
      const selected = selectedPositionId === position.id;
      return {
        picked: picks.has(position.id),
        stacking: draggedId === position.id ? 'dragged' : selected ? 'selected' : undefined,
        // The dragged position and the selected row's members move every frame.
        floating: draggedId === position.id || (selectedRowId !== '' && position.rowId === selectedRowId),
        onPointerDown: press,
        editorLabel: `${position.name || 'Unnamed position'}, ${isDock(position) ? 'dock' : 'parking'}`,
        keysHintId: EDITOR_KEYS_HINT_ID,
        pickable: rowSelection,
        onKeyDown: keyDown,
        children:
          selected && !rowSelection ? (
            <Handles
              editor={editor}
              position={position}
              canvas={{ width: canvasWidth, height: canvasHeight }}
              busy={{ rowOperation, saving }}
            />
          ) : undefined,
      };
    };
  }, [
    isSystemOwner,
    editing,
    selectedPositionId,
    selectedRowId,
    picks,
    rowSelection,
    rowOperation,
    saving,
    draggedId,
    press,
    keyDown,
    editor,
    canvasWidth,
    canvasHeight,
  ]);

  if (!isSystemOwner) return {};

  const lockedButtons = state.saving || state.creating || busyBackground || state.rowSelection;
  const selectedRowName = (() => {
    const first = editor.rowMembers()[0];
    return first?.rowName || 'Selected Parking Row';
  })();

  const settingsLeading = showInstall ? (
    <button
      type="button"
      className="button button--green"
      disabled={state.installing || editing || state.saving}
      onClick={() => keepFocus(() => editor.install(), editorToggle)}
    >
      {state.installing ? 'Installing...' : 'Install Larkfield Yard Layout'}
    </button>
  ) : undefined;

  const settingsTrailing = (
    <div className="editor-buttons">
      {editing && (
        <>
          <button
            type="button"
            className="button button--violet"
            data-add-position=""
            disabled={lockedButtons}
            onClick={() => editor.toggleAddPanel()}
          >
            {state.addPanelOpen ? 'Close Add Position' : 'Add Position'}
          </button>
          <button
            type="button"
            // "Cancel Row Selection" is a cancel: slate, like the other cancel buttons.
            className={`button ${state.rowSelection ? 'button--slate' : 'button--map'}`}
            data-row-selection=""
            disabled={state.saving || state.creating || busyBackground || state.rowOperation}
            onClick={() => editor.toggleRowSelection()}
          >
            {state.rowSelection ? `Cancel Row Selection (${state.picks.size})` : 'Group Existing Positions'}
          </button>
          {state.rowSelection && (
            <button
              type="button"
              className="button button--green"
              disabled={state.rowOperation || state.picks.size < 2}
              onClick={() => keepFocus(() => editor.groupPicks(), rowSelectionButton)}
            >
              {state.rowOperation ? 'Creating Row...' : `Create Row From Selected (${state.picks.size})`}
            </button>
          )}
          <button
            type="button"
            className="button button--green"
            disabled={lockedButtons}
            onClick={() => keepFocus(() => editor.save(), editorToggle)}
          >
            {state.saving ? 'Saving...' : 'Save Layout'}
          </button>
          <button
            type="button"
            className="button button--slate"
            disabled={lockedButtons}
            onClick={() => keepFocus(() => editor.cancelChanges(), editorToggle)}
          >
            Cancel Changes
          </button>
        </>
      )}
      <button
        type="button"
        className={`button ${editing ? 'button--red' : 'button--dark'}`}
        data-editor-toggle=""
        disabled={state.saving || state.creating || busyBackground}
        onClick={() => editor.toggleEditing()}
      >
        {editing ? 'Exit Layout Editor' : 'Edit Yard Layout'}
      </button>
    </div>
  );

  // In the section's order: the add panel, then the editor notice, then the row notice.
  const beforeMap = editing ? (
    <>
      {state.addPanelOpen && <AddPanel editor={editor} state={state} />}
      <div className="editor-notice" role="note">
        <p>
          <strong>Yard Layout Editor</strong> Drag any parking position or dock to move it. Add new positions
          with Add Position. Click Save Layout to keep moved positions.
        </p>
        <p className="editor-keys" id={EDITOR_KEYS_HINT_ID}>
          {EDITOR_KEYS_HINT}
        </p>
      </div>
      {state.selectedRowId && (
        <div className="editor-notice editor-notice--row">
          <strong>{selectedRowName}</strong>
          <button
            type="button"
            className="button button--map"
            onClick={() => keepFocus(() => editor.deselectRow(), mapViewport)}
          >
            Deselect Row
          </button>
        </div>
      )}
    </>
  ) : undefined;

  const canvasOverlay =
    editing && state.selectedRowId && yardPositions.some((p) => p.rowId === state.selectedRowId) ? (
      <RowToolbar editor={editor} state={state} canvas={canvas} />
    ) : undefined;

  return {
    decorate,
    draft: editing ? state.draft : undefined,
    layoutMessage: state.message,
    settingsLeading,
    settingsTrailing,
    beforeMap,
    canvasOverlay,
  };
}
