// The Yard tab: the yard map section at the top, with the layout editor
// plugged in for the system owner and trailer drags for whoever may operate
// trailers (the drag stands aside while the editor is open), then the
// "Trailer Operations" section with the main message at its foot. The map
// and an optional aside (where the switcher's own work goes) share one
// workspace: on a tablet the aside stands beside the map in landscape and
// above it in portrait (touchLayout.css); without an aside the map has the
// whole width.
import { Suspense, useMemo, type ReactNode } from 'react';
import type { useLayoutEditorMap } from '../map/editor/LayoutEditorView';
import { useTrailerDrag } from '../map/moves/useTrailerDrag';
import { useTaskMapMarks } from '../map/tasks/useTaskMapMarks';
import type { YardPosition } from '../map/layoutModel';
import { YardMapSection } from '../map/YardMapSection';
import { doorsStartingSoon } from './docks/dockSchedule';
import { useDockSlots } from './docks/useDockSlots';
import { useMinuteClock } from './dwell/minuteClock';
import { lazyScreen } from '../shell/lazyScreen';
import { useCapabilities } from './sessionContext';
import { TasksPanel } from './tasks/TasksPanel';
import { TrailerOperationsSection } from './trailerOperations/TrailerOperationsSection';
import './touchTargets.css';
import './touchLayout.css';

/** Docks with a slot starting within the hour, looked at again every minute. */
function useDocksStartingSoon(): Set<string> {
  const { state } = useDockSlots();
  // The dwell marks' minute clock: one timer for every minute-bound mark on the map.
  const minute = Math.floor(useMinuteClock() / 60_000);
  const key = [...doorsStartingSoon(state.slots, minute * 60_000)].sort().join(' ');
  return useMemo(() => new Set(key ? key.split(' ') : []), [key]);
}

type EditorParts = ReturnType<typeof useLayoutEditorMap>;
const NO_EDITOR: EditorParts = {};

/**
 * The map with the layout editor, which only the system owner has: a chunk
 * of its own, loaded when the map is first shown to one.
 */
const EditorYardMap = lazyScreen(() =>
  import('../map/editor/LayoutEditorView').then(({ useLayoutEditorMap }) => {
    return function EditorYardMap() {
      return <YardMapParts editor={useLayoutEditorMap()} />;
    };
  }),
);

function YardMap() {
  const { isSystemOwner } = useCapabilities();
  if (!isSystemOwner) return <YardMapParts editor={NO_EDITOR} />;
  return (
    <Suspense fallback={<p className="tab-loading">Loading...</p>}>
      <EditorYardMap />
    </Suspense>
  );
}

/**
 * The map with its editor and drags. Its own component, so that the frequent
 * state changes of a drag re-render the map only, not the trailer cards.
 */
function YardMapParts({ editor }: { editor: EditorParts }) {
  const drag = useTrailerDrag();
  const tasks = useTaskMapMarks();
  const soon = useDocksStartingSoon();
  // With the editor closed, its picked spots keep their marks while trailers are dragged over them.
  const decorate = useMemo(() => {
    const slotMarks =
      soon.size === 0 ? undefined : (position: YardPosition) => ({ slotSoon: soon.has(position.id) });
    const parts = [tasks.decorate, editor.decorate, drag.decorate, slotMarks].filter(
      (part) => part !== undefined,
    );
    if (parts.length <= 1) return parts[0];
    return (position: Parameters<(typeof parts)[0]>[0]) =>
      Object.assign({}, ...parts.map((part) => part(position)));
  }, [editor.decorate, drag.decorate, tasks.decorate, soon]);
  return (
    <YardMapSection
      {...editor}
      trailerBehaviour={editor.trailerBehaviour ?? drag.behaviour}
      decorate={decorate}
      canvasOverlay={
        editor.canvasOverlay || tasks.canvasOverlay ? (
          <>
            {editor.canvasOverlay}
            {tasks.canvasOverlay}
          </>
        ) : undefined
      }
      afterMap={
        <>
          {editor.afterMap}
          {drag.afterMap}
        </>
      }
    />
  );
}

export function YardTab({ aside }: { aside?: ReactNode } = {}) {
  const { isManager, canOperateTrailers } = useCapabilities();
  let map: ReactNode;
  if (aside !== undefined) {
    map = (
      <div className="yard-workspace">
        <div className="yard-workspace-aside">{aside}</div>
        <div className="yard-workspace-map">
          <YardMap />
        </div>
      </div>
    );
  } else if (isManager || canOperateTrailers) {
    // The tasks stand above the map on a narrower screen, beside it on a wide one.
    map = (
      <div className="yard-with-tasks">
        <TasksPanel />
        <YardMap />
      </div>
    );
  } else {
    map = <YardMap />;
  }
  return (
    <>
      {map}
      <TrailerOperationsSection />
    </>
  );
}
