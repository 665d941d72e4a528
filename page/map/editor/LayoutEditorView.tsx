// The layout editor's views on the yard map: the settings group's buttons,
// the editor notice, the add panel, the selected position's handles, the row
// notice and the row toolbar floating over the canvas. State and actions live
// in LayoutEditor; these components only render and forward events.
import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore, type PointerEvent, type ReactNode } from 'react';
import { useCapabilities, useDashboardState, useSession, useYardView } from '../../operations/sessionContext';
import { BUILT_IN_LAYOUT_PRESET, canvasSize, rowBounds, type YardPosition } from '../layoutModel';
import type { PositionBox } from '../PositionBox';
import { toolbarAnchor } from '../rows/rowGeometry';
import { useBackgrounds, type YardMapSectionProps } from '../YardMapSection';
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
    const move = (event: globalThis.PointerEvent) => editor.pointerMove({ x: event.clientX, y: event.clientY }, zoomOfCanvas());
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

function Handles({
  editor,
  position,
  busy,
}: {
  editor: LayoutEditor;
  position: YardPosition;
  busy: { rowOperation: boolean; saving: boolean };
}) {
  const inRow = Boolean(position.rowId);
  return (
    <div className="editor-handles">
      <span className="editor-handle editor-handle--tag">MOVE</span>
      <button type="button" className="editor-handle editor-handle--ccw" aria-label="Rotate counterclockwise" onPointerDown={stop} onClick={() => editor.rotate(position, -1)}>
        ↺
      </button>
      <button type="button" className="editor-handle editor-handle--cw" aria-label="Rotate clockwise" onPointerDown={stop} onClick={() => editor.rotate(position, 1)}>
        ↻
      </button>
      <button type="button" className="editor-handle editor-handle--delete" onPointerDown={stop} onClick={() => void editor.remove(position)}>
        DELETE
      </button>
      <button
        type="button"
        className="editor-handle editor-handle--resize"
        onPointerDown={(event) => {
          event.stopPropagation();
          event.preventDefault();
          editor.pressResize(position, { x: event.clientX, y: event.clientY });
        }}
      >
        RESIZE
      </button>
      <button type="button" className="editor-handle editor-handle--below" style={{ top: 'calc(100% + 32px)' }} onPointerDown={stop} onClick={() => void editor.rename(position)}>
        RENAME
      </button>
      <button type="button" className="editor-handle editor-handle--below" style={{ top: 'calc(100% + 62px)' }} onPointerDown={stop} onClick={() => void editor.changeType(position)}>
        TYPE
      </button>
      {inRow && (
        <>
          <button type="button" className="editor-handle editor-handle--below editor-handle--row" style={{ top: 'calc(100% + 92px)' }} onPointerDown={stop} onClick={() => editor.selectRow(position)}>
            SELECT ROW
          </button>
          <button
            type="button"
            className="editor-handle editor-handle--below editor-handle--unrow"
            style={{ top: 'calc(100% + 126px)' }}
            disabled={busy.rowOperation || busy.saving}
            onPointerDown={stop}
            onClick={() => void editor.removeFromRow(position)}
          >
            {busy.rowOperation ? 'WORKING...' : 'REMOVE FROM ROW'}
          </button>
        </>
      )}
    </div>
  );
}

const ROW_DRAGS: Array<{ mode: RowDragKind; label: string; cursor: string; title?: string }> = [
  { mode: 'move', label: 'MOVE ROW', cursor: 'grab' },
  { mode: 'width', label: 'WIDTH', cursor: 'ew-resize' },
  { mode: 'height', label: 'HEIGHT', cursor: 'ns-resize' },
  { mode: 'spacing', label: 'SPACING', cursor: 'move', title: 'Drag along the row to increase or decrease gaps' },
  { mode: 'scale', label: 'SCALE ROW', cursor: 'nwse-resize' },
];

function RowToolbar({ editor, state, canvas }: { editor: LayoutEditor; state: LayoutEditorState; canvas: { width: number; height: number } }) {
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
    <div className="row-toolbar" role="toolbar" aria-label="Parking row tools" style={{ left: anchor.x, top: anchor.y }} onPointerDown={stop}>
      <button type="button" className="row-tool" aria-label="Rotate counterclockwise" onClick={() => editor.rotateRow(-1)}>
        ↺
      </button>
      {dragButton('move')}
      <button type="button" className="row-tool" aria-label="Rotate clockwise" onClick={() => editor.rotateRow(1)}>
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
        <button type="button" className={`button ${addMode === 'single' ? 'button--green' : 'button--map'}`} aria-pressed={addMode === 'single'} disabled={creating} onClick={() => editor.setAddMode('single')}>
          Single Position
        </button>
        <button type="button" className={`button ${addMode === 'row' ? 'button--green' : 'button--map'}`} aria-pressed={addMode === 'row'} disabled={creating} onClick={() => editor.setAddMode('row')}>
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
            <select value={state.singleType} disabled={creating} onChange={(event) => editor.setSingle({ type: event.target.value as 'parking' | 'dock' })}>
              <option value="parking">Parking</option>
              <option value="dock">Dock</option>
            </select>
          </label>
          <div className="editor-actions">
            <button type="submit" className="button button--green" disabled={creating}>
              {creating ? 'Creating...' : 'Create Position'}
            </button>
            <button type="button" className="button button--map" disabled={creating} onClick={() => editor.cancelAdd()}>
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
            <button type="button" className="button button--map" disabled={creating} onClick={() => editor.cancelAdd()}>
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
  const primaryYardId = useMemo(() => dashboard.yards.find((y) => y.isPrimary)?.id ?? (dashboard.yards.length === 1 ? dashboard.yards[0].id : ''), [dashboard.yards]);
  const showInstall =
    isSystemOwner && !!dashboard.currentYardId && dashboard.currentYardId === primaryYardId && dashboard.loadedYard?.mapPreset !== BUILT_IN_LAYOUT_PRESET;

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
  const { selectedPositionId, selectedRowId, picks, rowSelection, rowOperation, saving } = state;
  const draggedId = state.drag?.kind === 'position' ? state.drag.positionId : '';
  const decorate = useMemo(() => {
    if (!isSystemOwner || !editing) return undefined;
    return (position: YardPosition): Partial<React.ComponentProps<typeof PositionBox>> => {
      const selected = selectedPositionId === position.id;
      return {
        picked: picks.has(position.id),
        stacking: draggedId === position.id ? 'dragged' : selected ? 'selected' : undefined,
        // The dragged position and the selected row's members move every frame.
        floating: draggedId === position.id || (selectedRowId !== '' && position.rowId === selectedRowId),
        onPointerDown: press,
        children:
          selected && !rowSelection ? (
            <Handles editor={editor} position={position} busy={{ rowOperation, saving }} />
          ) : undefined,
      };
    };
  }, [isSystemOwner, editing, selectedPositionId, selectedRowId, picks, rowSelection, rowOperation, saving, draggedId, press, editor]);

  if (!isSystemOwner) return {};

  const lockedButtons = state.saving || state.creating || busyBackground || state.rowSelection;
  const selectedRowName = (() => {
    const first = editor.rowMembers()[0];
    return first?.rowName || 'Selected Parking Row';
  })();

  const settingsLeading = showInstall ? (
    <button type="button" className="button button--green" disabled={state.installing || editing || state.saving} onClick={() => void editor.install()}>
      {state.installing ? 'Installing...' : 'Install Larkfield Yard Layout'}
    </button>
  ) : undefined;

  const settingsTrailing = (
    <div className="editor-buttons">
      {editing && (
        <>
          <button type="button" className="button button--map" disabled={lockedButtons} onClick={() => editor.toggleAddPanel()}>
            {state.addPanelOpen ? 'Close Add Position' : 'Add Position'}
          </button>
          <button type="button" className="button button--map" disabled={state.saving || state.creating || busyBackground || state.rowOperation} onClick={() => editor.toggleRowSelection()}>
            {state.rowSelection ? `Cancel Row Selection (${state.picks.size})` : 'Group Existing Positions'}
          </button>
          {state.rowSelection && (
            <button type="button" className="button button--green" disabled={state.rowOperation || state.picks.size < 2} onClick={() => void editor.groupPicks()}>
              {state.rowOperation ? 'Creating Row...' : `Create Row From Selected (${state.picks.size})`}
            </button>
          )}
          <button type="button" className="button button--green" disabled={lockedButtons} onClick={() => void editor.save()}>
            {state.saving ? 'Saving...' : 'Save Layout'}
          </button>
          <button type="button" className="button button--slate" disabled={lockedButtons} onClick={() => editor.cancelChanges()}>
            Cancel Changes
          </button>
        </>
      )}
      <button type="button" className="button button--violet" disabled={state.saving || state.creating || busyBackground} onClick={() => editor.toggleEditing()}>
        {editing ? 'Exit Layout Editor' : 'Edit Yard Layout'}
      </button>
    </div>
  );

  const beforeMap = editing ? (
    <>
      <div className="editor-notice" role="note">
        <strong>Yard Layout Editor</strong> Drag any parking position or dock to move it. Add new positions with Add Position. Click Save Layout to keep moved positions.
      </div>
      {state.selectedRowId && (
        <div className="editor-notice editor-notice--row">
          <strong>{selectedRowName}</strong>
          <button type="button" className="button button--map" onClick={() => editor.deselectRow()}>
            Deselect Row
          </button>
        </div>
      )}
      {state.addPanelOpen && <AddPanel editor={editor} state={state} />}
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
