// The Yard tab: the yard map section at the top, with the system owner's
// layout editor plugged in, then the "Trailer Operations" section with the
// main message at its foot.
import { EditableYardMap } from '../map/editor/LayoutEditorView';
import { TrailerOperationsSection } from './trailerOperations/TrailerOperationsSection';

export function YardTab() {
  return (
    <>
      <EditableYardMap />
      <TrailerOperationsSection />
    </>
  );
}
