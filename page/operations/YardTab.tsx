// The Yard tab: the yard map section at the top, with the layout editor
// plugged in for the system owner and trailer drags for whoever may operate
// trailers (the drag stands aside while the editor is open), then the
// "Trailer Operations" section with the main message at its foot.
import { useEffect, useMemo, useState } from 'react';
import { useLayoutEditorMap } from '../map/editor/LayoutEditorView';
import { useTrailerDrag } from '../map/moves/useTrailerDrag';
import { YardMapSection } from '../map/YardMapSection';
import { doorsStartingSoon } from './docks/dockSchedule';
import { useDockSlots } from './docks/useDockSlots';
import { TrailerOperationsSection } from './trailerOperations/TrailerOperationsSection';
import './touchTargets.css';

/** Docks with a slot starting within the hour, looked at again every minute. */
function useDocksStartingSoon(): Set<string> {
  const { state } = useDockSlots();
  const [minute, setMinute] = useState(() => Math.floor(Date.now() / 60_000));
  useEffect(() => {
    const timer = setInterval(() => setMinute(Math.floor(Date.now() / 60_000)), 15_000);
    return () => clearInterval(timer);
  }, []);
  const key = [...doorsStartingSoon(state.slots, minute * 60_000)].sort().join(' ');
  return useMemo(() => new Set(key ? key.split(' ') : []), [key]);
}

/**
 * The map with its editor and drags. Its own component, so that the frequent
 * state changes of a drag re-render the map only, not the trailer cards.
 */
function YardMap() {
  const editor = useLayoutEditorMap();
  const drag = useTrailerDrag();
  // With the editor closed, its picked spots keep their marks while trailers are dragged over them.
  const soon = useDocksStartingSoon();
  const decorate = useMemo(() => {
    const fromEditor = editor.decorate;
    const fromDrag = drag.decorate;
    const both =
      !fromEditor || !fromDrag
        ? (fromEditor ?? fromDrag)
        : (position: Parameters<typeof fromEditor>[0]) => ({ ...fromEditor(position), ...fromDrag(position) });
    if (soon.size === 0) return both;
    return (position: Parameters<NonNullable<typeof both>>[0]) => ({ ...both?.(position), slotSoon: soon.has(position.id) });
  }, [editor.decorate, drag.decorate, soon]);
  return (
    <YardMapSection
      {...editor}
      trailerBehaviour={editor.trailerBehaviour ?? drag.behaviour}
      decorate={decorate}
      afterMap={
        <>
          {editor.afterMap}
          {drag.afterMap}
        </>
      }
    />
  );
}

export function YardTab() {
  return (
    <>
      <YardMap />
      <TrailerOperationsSection />
    </>
  );
}
