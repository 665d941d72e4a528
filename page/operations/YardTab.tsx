// The Yard tab: the yard map section at the top, with the system owner's
// layout editor plugged in, then the "Trailer Operations" section with the
// main message at its foot.
import { useLayoutEditorMap } from '../map/editor/LayoutEditorView';
import { YardMapSection } from '../map/YardMapSection';
import { TrailerOperationsSection } from './trailerOperations/TrailerOperationsSection';

export function YardTab() {
  const editor = useLayoutEditorMap();
  return (
    <>
      <YardMapSection {...editor} />
      <TrailerOperationsSection />
    </>
  );
}
