// A trailer drag on the rendered map: pointer events on the trailer block,
// with the hit-test answered by pointing at a position's inner box.
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { signedInCloud } from '../../operations/testing/fixture';
import { findMain, renderDashboard } from '../../operations/testing/renderDashboard';
import { DRAG_HELP } from './useTrailerDrag';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  delete (document as { elementFromPoint?: unknown }).elementFromPoint;
});

const block = () => screen.getByRole('button', { name: /^Select TR-101;/ });
const spot = (id: string) => document.querySelector(`[data-position-id="${id}"]`)!;

/** Points the hit-test at a position's inner box (or at nothing). */
function pointAt(id: string | null) {
  document.elementFromPoint = () => (id ? spot(id) : document.body);
}

function drag(to: { x: number; y: number }, over: string | null, end: 'up' | 'escape' = 'up') {
  pointAt(over);
  fireEvent.pointerDown(block(), { pointerId: 7, button: 0, clientX: 100, clientY: 100 });
  fireEvent.pointerMove(block(), { pointerId: 7, clientX: to.x, clientY: to.y });
  if (end === 'escape') fireEvent.keyDown(block(), { key: 'Escape' });
  fireEvent.pointerUp(block(), { pointerId: 7, clientX: to.x, clientY: to.y });
}

describe('dragging a trailer on the map', () => {
  it('moves it onto an open spot, outlining the spot green on the way', async () => {
    const cloud = signedInCloud('switcher_driver');
    cloud.handlers.moveTrailer = () => undefined;
    await renderDashboard(cloud);
    expect(screen.getByText(DRAG_HELP)).toBeInTheDocument();
    pointAt('p2');
    fireEvent.pointerDown(block(), { pointerId: 7, button: 0, clientX: 100, clientY: 100 });
    fireEvent.pointerMove(block(), { pointerId: 7, clientX: 140, clientY: 100 });
    expect(spot('p2')).toHaveClass('map-spot--drop-open');
    expect(document.querySelector('.trailer-drag-preview')).toHaveTextContent('TR-101');
    fireEvent.pointerUp(block(), { pointerId: 7, clientX: 140, clientY: 100 });
    expect(document.querySelector('.trailer-drag-preview')).toBeNull();
    await findMain('TR-101 moved to P-002.');
    expect(document.querySelector('.yard-map .drop-message')).toHaveTextContent('TR-101 moved to P-002.');
    expect(cloud.calls.find((c) => c.name === 'moveTrailer')!.request).toEqual({ trailerId: 't1', newPositionId: 'p2' });
  });

  it.each([
    ['the bare canvas', null, 'Drop the trailer on an open parking or dock spot.'],
    ['its own spot', 'p1', 'That trailer is already in that position.'],
  ])('refuses a drop on %s, says so under the map as well as in the main message, and sends nothing', async (_, over, message) => {
    const cloud = signedInCloud('admin');
    await renderDashboard(cloud);
    drag({ x: 100, y: 130 }, over);
    expect(await findMain(message)).toBeInTheDocument();
    // Right under the map, where the trailer was dropped; not on its card.
    const echo = document.querySelector('.yard-map .drop-message');
    expect(echo).toHaveTextContent(message);
    expect(echo).toHaveAttribute('aria-hidden', 'true');
    expect(document.querySelector('[data-trailer-id="t1"] .card-message')).toBeNull();
    expect(cloud.calls.map((c) => c.name)).not.toContain('moveTrailer');
  });

  it('selects without moving after 5 pixels, and Escape cancels a drag', async () => {
    const cloud = signedInCloud('admin');
    await renderDashboard(cloud);
    drag({ x: 105, y: 100 }, 'p2');
    expect(block()).toHaveClass('trailer-block--selected');
    drag({ x: 160, y: 100 }, 'p2', 'escape');
    await waitFor(() => expect(cloud.inFlight).toBe(0));
    expect(cloud.calls.map((c) => c.name)).not.toContain('moveTrailer');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('offers no drag to the system owner', async () => {
    await renderDashboard(signedInCloud('system_owner'));
    expect(screen.queryByRole('button', { name: /^Select TR-101;/ })).toBeNull();
    expect(screen.queryByText(DRAG_HELP)).toBeNull();
  });
});
