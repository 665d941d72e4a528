// The Yard tab: the map section goes first; then the "Trailer Operations"
// section with the main message at its foot.
import { TrailerOperationsSection } from './trailerOperations/TrailerOperationsSection';

export function YardTab() {
  return <TrailerOperationsSection />;
}
