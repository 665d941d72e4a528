// Held places: when the user presses a button on a trailer card and that
// trailer then leaves its group (shipped out, returned, transferred), the
// card's place is held by a placeholder of the card's height, so that the
// cards after it do not slide up and put another trailer's buttons under
// the pointer. The placeholder says what became of the trailer. Held places
// go when the pointer leaves the section (with the scroll kept on what the
// user was looking at), and with the yard.
//
// Plain functions over trailer ids; the section measures and renders.

/** A card's place, held after its trailer left the group. */
export interface HeldPlace {
  trailerId: string;
  unit: string;
  /** Its index among the group's shown slots when it was pressed. */
  index: number;
  /** The card's height then, in CSS pixels. */
  height: number;
}

export type CardSlot = { kind: 'card'; trailerId: string } | { kind: 'held'; place: HeldPlace };

/** The group's slots: its cards in list order, with each held place where its card stood. */
export function cardSlots(trailerIds: readonly string[], held: readonly HeldPlace[]): CardSlot[] {
  const slots: CardSlot[] = trailerIds.map((trailerId) => ({ kind: 'card', trailerId }));
  const present = new Set(trailerIds);
  const places = held.filter((place) => !present.has(place.trailerId)).sort((a, b) => a.index - b.index);
  for (const place of places) slots.splice(Math.min(place.index, slots.length), 0, { kind: 'held', place });
  return slots;
}

/**
 * The held places after the group's cards changed to `trailerIds`: the
 * pressed card, when its trailer is no longer among them, holds its place; a
 * trailer back in the group takes its place again (its held place goes).
 * Returns `held` itself when nothing changes.
 */
export function holdDeparted(
  held: readonly HeldPlace[],
  pressed: HeldPlace | null,
  trailerIds: readonly string[],
): readonly HeldPlace[] {
  const present = new Set(trailerIds);
  let next = held.some((place) => present.has(place.trailerId))
    ? held.filter((place) => !present.has(place.trailerId))
    : held;
  if (
    pressed &&
    !present.has(pressed.trailerId) &&
    !next.some((place) => place.trailerId === pressed.trailerId)
  ) {
    next = [...next, pressed];
  }
  return next;
}

/** What a held place says about where its trailer is now. */
export function heldPlaceLine(otherGroupTitle: string | null): string {
  return otherGroupTitle ? `Now under ${otherGroupTitle}.` : 'No longer in this yard.';
}
