// The layout loader: reads every position of the organization and the record
// of the yard being shown, and hands them to the dashboard.
//
// Invariant (the load generation guard): each load takes the next generation
// number when it starts; its results are applied only while no later load
// has started, whatever order the replies arrive in. An overtaken load is
// dropped silently and never clears the loading mark of the later one. The
// loader is the only reader in the page that guards against stale replies;
// `invalidate` lets the dashboard drop every load in flight when the user
// signs out.
import type { Yard } from '../operations/records';
import { effectiveFit, type BackgroundFit, type YardPosition } from './layoutModel';

export interface LayoutSource {
  /** All positions of the organization, in query order. */
  readPositions(organizationId: string): Promise<YardPosition[]>;
  /** The yard's document, or null when it does not exist. */
  readYard(yardId: string): Promise<Yard | null>;
}

/** Where a load's results go. */
export interface LayoutSink {
  setPositionsLoading(loading: boolean): void;
  setPositions(positions: YardPosition[]): void;
  setLoadedYard(yard: Yard | null): void;
  setEffectiveFit(fit: BackgroundFit): void;
}

/** The background layer images of the shown yard, which load between the two reads. */
export interface LayoutBackgrounds {
  /**
   * Loads the yard's layer images; `isLatest` tells whether this load still
   * counts. A `quiet` load (a live re-read) yields to the user's own upload
   * or removal.
   */
  load(organizationId: string, yardId: string, isLatest: () => boolean, quiet?: boolean): Promise<void>;
  /** Chooses the shown layer for the freshly read yard record; a `quiet` apply keeps the user's layer. */
  apply(organizationId: string, yardId: string, yard: Yard | null, quiet?: boolean): void;
  /** Clears the shown image when no yard is shown. */
  clear(): void;
}

export interface LayoutLoader {
  /**
   * Loads the positions and the record of `yardId`, or of the first position's
   * yard when it is empty. Resolves true when its results were applied, false
   * when a later load overtook it (that one's results stand). Fails with the
   * error of the positions query or the yard read; the caller reports it.
   * A `quiet` load (a live re-read) sets no loading mark.
   */
  load(organizationId: string, yardId: string, quiet?: boolean): Promise<boolean>;
  /**
   * Reads the positions again, and only them (a live re-read after a move):
   * applied unless another read of the positions started later. Leaves the
   * yard record, the fit and the background layers as they are.
   */
  reloadPositions(organizationId: string): Promise<void>;
  /** Drops every load in flight and clears the loading mark. */
  invalidate(): void;
}

export function createLayoutLoader(
  source: LayoutSource,
  sink: LayoutSink,
  backgrounds?: LayoutBackgrounds,
): LayoutLoader {
  let generation = 0;
  // Every read of the positions, a whole load's included: only the latest one's positions are applied.
  let positionsRead = 0;

  async function load(organizationId: string, yardId: string, quiet = false): Promise<boolean> {
    generation += 1;
    const mine = generation;
    const isLatest = () => mine === generation;
    const read = ++positionsRead;
    if (!quiet) sink.setPositionsLoading(true);
    try {
      const positions = await source.readPositions(organizationId);
      if (!isLatest()) return false;
      if (read === positionsRead) sink.setPositions(positions);

      const shown = yardId || positions[0]?.yardId || '';
      if (!shown) {
        backgrounds?.clear();
        sink.setLoadedYard(null);
        return true;
      }

      if (!quiet) sink.setEffectiveFit('contain');
      await backgrounds?.load(organizationId, shown, isLatest, quiet);
      const yard = await source.readYard(shown);
      if (!isLatest()) return false;
      sink.setLoadedYard(yard);
      sink.setEffectiveFit(effectiveFit(yard));
      backgrounds?.apply(organizationId, shown, yard, quiet);
      return true;
    } finally {
      if (isLatest()) sink.setPositionsLoading(false);
    }
  }

  async function reloadPositions(organizationId: string): Promise<void> {
    const read = ++positionsRead;
    const positions = await source.readPositions(organizationId);
    if (read === positionsRead) sink.setPositions(positions);
  }

  function invalidate() {
    generation += 1;
    positionsRead += 1;
    sink.setPositionsLoading(false);
  }

  return { load, reloadPositions, invalidate };
}
