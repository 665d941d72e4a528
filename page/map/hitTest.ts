// The drop-target key: every position's inner box on the map carries its
// position id in this attribute, so a screen point can be turned into the
// position under it (trailer moves hit-test the pointer this way).

export const POSITION_KEY_ATTRIBUTE = 'data-position-id';

/** The id of the position whose inner box is the nearest marked ancestor of `element`, or ''. */
export function positionIdOf(element: Element | null): string {
  return element?.closest(`[${POSITION_KEY_ATTRIBUTE}]`)?.getAttribute(POSITION_KEY_ATTRIBUTE) ?? '';
}

/** The position under a screen point (client pixels), or '' when there is none. */
export function positionIdAt(
  x: number,
  y: number,
  root: Pick<Document, 'elementFromPoint'> = document,
): string {
  return positionIdOf(root.elementFromPoint(x, y));
}
