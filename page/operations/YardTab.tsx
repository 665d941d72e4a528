// The Yard tab: the yard map section at the top, with the layout editor
// plugged in for the system owner and trailer drags for whoever may operate
// trailers (the drag stands aside while the editor is open), then the
// "Trailer Operations" section with the main message at its foot. The map
// and an optional aside (where the switcher's own work goes) share one
// workspace: on a tablet the aside stands beside the map in landscape and
// above it in portrait (touchLayout.css); without an aside the map has the
// whole width.
import { useMemo, type ReactNode } from 'react';
import { useLayoutEditorMap } from '../map/editor/LayoutEditorView';
import { useTrailerDrag } from '../map/moves/useTrailerDrag';
import { YardMapSection } from '../map/YardMapSection';
import { TrailerOperationsSection } from './trailerOperations/TrailerOperationsSection';
import './touchTargets.css';
import './touchLayout.css';

/**
 * The map with its editor and drags. Its own component, so that the frequent
 * state changes of a drag re-render the map only, not the trailer cards.
 */
function YardMap() {
  const editor = useLayoutEditorMap();
  const drag = useTrailerDrag();
  // With the editor closed, its picked spots keep their marks while trailers are dragged over them.
  const decorate = useMemo(() => {
    const fromEditor = editor.decorate;
    const fromDrag = drag.decorate;
    if (!fromEditor || !fromDrag) return fromEditor ?? fromDrag;
    return (position: Parameters<typeof fromEditor>[0]) => ({ ...fromEditor(position), ...fromDrag(position) });
  }, [editor.decorate, drag.decorate]);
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

export function YardTab({ aside }: { aside?: ReactNode } = {}) {
  // Without an aside the map stands alone, as the tab has always laid it out.
  if (aside === undefined) {
    return (
      <>
        <YardMap />
        <TrailerOperationsSection />
      </>
    );
  }
  return (
    <>
      <div className="yard-workspace">
        <div className="yard-workspace-aside">{aside}</div>
        <div className="yard-workspace-map">
          <YardMap />
        </div>
      </div>
      <TrailerOperationsSection />
    </>
  );
}
