// The Yard tab: the yard map section at the top, then the "Trailer
// Operations" section with the main message at its foot.
import { YardMapSection } from '../map/YardMapSection';
import { TrailerOperationsSection } from './trailerOperations/TrailerOperationsSection';

export function YardTab() {
  return (
    <>
      <YardMapSection />
      <TrailerOperationsSection />
    </>
  );
}
