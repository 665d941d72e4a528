// The Yard tab: the yard map section at the top, with trailer drags plugged
// in (the block behaviour, the drop-target outline, the help line and the
// preview after the map), then the "Trailer Operations" section with the
// main message at its foot.
import { useTrailerDrag } from '../map/moves/useTrailerDrag';
import { YardMapSection } from '../map/YardMapSection';
import { TrailerOperationsSection } from './trailerOperations/TrailerOperationsSection';

export function YardTab() {
  const drag = useTrailerDrag();
  return (
    <>
      <YardMapSection trailerBehaviour={drag.behaviour} decorate={drag.decorate} afterMap={drag.afterMap} />
      <TrailerOperationsSection />
    </>
  );
}
