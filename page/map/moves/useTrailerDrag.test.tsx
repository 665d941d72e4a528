// A trailer drag on the rendered map: pointer events on the trailer block,
// with the hit-test answered by pointing at a position's inner box.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeCloud } from '../../operations/testing/fakeCloud';
import { ACCOUNT, organization, signedInCloud } from '../../operations/testing/fixture';
import { findMain, renderDashboard } from '../../operations/testing/renderDashboard';
import { HOLD_TO_DRAG_MS } from './touchHold';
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
    expect(cloud.calls.find((c) => c.name === 'moveTrailer')!.request).toEqual({
      trailerId: 't1',
      newPositionId: 'p2',
    });
  });

  it.each([
    ['the bare canvas', null, 'Drop the trailer on an open parking or dock spot.'],
    ['its own spot', 'p1', 'That trailer is already in that position.'],
  ])(
    'refuses a drop on %s, says so under the map as well as in the main message, and sends nothing',
    async (_, over, message) => {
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
    },
  );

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

describe('moving a trailer from the keyboard', () => {
  it('Enter picks it up, Tab chooses the next open spot, Enter drops it there through the move routine', async () => {
    const cloud = signedInCloud('switcher_driver');
    // The backend's move, so that the map shows the trailer on its new spot after the refresh.
    cloud.handlers.moveTrailer = ({ trailerId, newPositionId }) => {
      for (const p of cloud.collections.yardPositions!)
        if (p.data.occupiedByTrailerId === trailerId) delete p.data.occupiedByTrailerId;
      cloud.collections.yardPositions!.find((p) => p.id === newPositionId)!.data.occupiedByTrailerId =
        trailerId;
      cloud.collections.trailers!.find((t) => t.id === trailerId)!.data.positionId = newPositionId;
    };
    await renderDashboard(cloud);
    block().focus();
    fireEvent.keyDown(block(), { key: 'Enter' });
    // The nearest open spot is chosen first and outlined like a drop target.
    await waitFor(() => expect(spot('p2')).toHaveClass('map-spot--drop-open'));
    expect(
      screen.getByText('Moving TR-101: P-002 chosen. Press Enter to drop it there, Escape to cancel.'),
    ).toBeInTheDocument();
    expect(block()).toHaveAccessibleDescription(/press Enter on a trailer to pick it up/);
    fireEvent.keyDown(block(), { key: 'Tab' });
    await waitFor(() => expect(spot('p3')).toHaveClass('map-spot--drop-open'));
    fireEvent.keyDown(block(), { key: 'Enter' });
    await findMain('TR-101 moved to Dock 1.');
    expect(cloud.calls.find((c) => c.name === 'moveTrailer')!.request).toEqual({
      trailerId: 't1',
      newPositionId: 'p3',
    });
    // Focus follows the trailer to its new spot.
    await waitFor(() => expect(document.activeElement).toBe(spot('p3').querySelector('.trailer-block')));
    expect(document.activeElement).toHaveAccessibleName(/^Select TR-101;/);
  });

  it('Escape puts it back and sends nothing; without an open spot a drop is refused as a pointer drop is', async () => {
    const cloud = signedInCloud('admin');
    await renderDashboard(cloud);
    block().focus();
    fireEvent.keyDown(block(), { key: ' ' });
    await waitFor(() => expect(spot('p2')).toHaveClass('map-spot--drop-open'));
    fireEvent.keyDown(block(), { key: 'Escape' });
    await waitFor(() => expect(spot('p2')).not.toHaveClass('map-spot--drop-open'));
    expect(block()).toHaveClass('trailer-block--selected');

    fireEvent.keyDown(block(), { key: 'Enter' });
    await waitFor(() => expect(cloud.inFlight).toBe(0));
    expect(cloud.calls.map((c) => c.name)).not.toContain('moveTrailer');
  });

  it("with no open spot, a drop is refused with the pointer drop's message", async () => {
    const collections = organization('admin');
    // Taken by trailers of no listed yard: drawn open, but not open to a drop.
    for (const position of collections.yardPositions!) {
      if (position.id === 'p2' || position.id === 'p3') position.data.occupiedByTrailerId = 'elsewhere';
    }
    const cloud = fakeCloud(collections, ACCOUNT);
    await renderDashboard(cloud);
    block().focus();
    fireEvent.keyDown(block(), { key: 'Enter' });
    expect(
      await screen.findByText('Moving TR-101: there is no open spot in this yard. Press Escape to cancel.'),
    ).toBeInTheDocument();
    fireEvent.keyDown(block(), { key: 'Enter' });
    expect(await findMain('Drop the trailer on an open parking or dock spot.')).toBeInTheDocument();
    expect(cloud.calls.map((c) => c.name)).not.toContain('moveTrailer');
  });
});

describe('dragging a trailer with a finger', () => {
  const touch = (x: number, y = 100) => ({
    pointerId: 9,
    pointerType: 'touch',
    button: 0,
    clientX: x,
    clientY: y,
  });
  beforeEach(() => {
    // jsdom has no pointer capture; the browser's moves a captured finger's events to the block.
    HTMLElement.prototype.setPointerCapture = () => undefined;
    HTMLElement.prototype.hasPointerCapture = () => false;
  });
  afterEach(() => {
    delete (HTMLElement.prototype as Partial<HTMLElement>).setPointerCapture;
    delete (HTMLElement.prototype as Partial<HTMLElement>).hasPointerCapture;
    vi.useRealTimers();
  });

  it('picks the trailer up only after the finger rests on it, then moves it', async () => {
    const cloud = signedInCloud('switcher_driver');
    cloud.handlers.moveTrailer = () => undefined;
    await renderDashboard(cloud);
    vi.useFakeTimers();
    pointAt('p2');
    fireEvent.pointerDown(block(), touch(100));
    fireEvent.pointerMove(block(), touch(103));
    expect(document.querySelector('.trailer-drag-preview')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(HOLD_TO_DRAG_MS));
    fireEvent.pointerMove(block(), touch(140));
    expect(document.querySelector('.trailer-drag-preview')).toHaveTextContent('TR-101');
    fireEvent.pointerUp(block(), touch(140));
    vi.useRealTimers();
    await findMain('TR-101 moved to P-002.');
    expect(cloud.calls.find((c) => c.name === 'moveTrailer')!.request).toEqual({
      trailerId: 't1',
      newPositionId: 'p2',
    });
  });

  it.each([
    ['a swipe that starts on it', [() => fireEvent.pointerMove(block(), touch(130))]],
    ['a second finger', [() => fireEvent.pointerDown(block(), { ...touch(300), pointerId: 10 })]],
    ['a tap', [() => fireEvent.pointerUp(block(), touch(101))]],
  ])('leaves it where it is after %s', async (_name, steps) => {
    const cloud = signedInCloud('switcher_driver');
    await renderDashboard(cloud);
    vi.useFakeTimers();
    pointAt('p2');
    fireEvent.pointerDown(block(), touch(100));
    for (const step of steps) step();
    await act(() => vi.advanceTimersByTimeAsync(HOLD_TO_DRAG_MS * 2));
    fireEvent.pointerMove(block(), touch(160));
    fireEvent.pointerUp(block(), touch(160));
    expect(document.querySelector('.trailer-drag-preview')).toBeNull();
    vi.useRealTimers();
    expect(cloud.calls.map((c) => c.name)).not.toContain('moveTrailer');
  });
});
