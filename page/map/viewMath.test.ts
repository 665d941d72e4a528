import { describe, expect, it } from 'vitest';
import {
  dockLabelParts,
  fillScreenZoom,
  fitImageRect,
  fitYardZoom,
  flipsLabels,
  panScroll,
  pinchPreview,
  pinchZoom,
  zoomIn,
  zoomOut,
  zoomPercent,
} from './viewMath';

const CANVAS = { width: 2400, height: 1600 };

describe('zoom buttons', () => {
  it.each([
    ['in from 100%', zoomIn, 1, 1.25],
    ['in from 190% stops at 200%', zoomIn, 1.9, 2],
    ['in at 200% stays', zoomIn, 2, 2],
    ['out from 100%', zoomOut, 1, 0.75],
    ['out from 60% stops at 50%', zoomOut, 0.6, 0.5],
    ['out from 30% (after Fit Yard) goes up to 50%', zoomOut, 0.3, 0.5],
  ])('%s', (_name, step, from, to) => {
    expect(step(from)).toBeCloseTo(to, 10);
  });

  it.each([
    [1, '100%'],
    [0.333, '33%'],
    [1.256, '126%'],
    [0.1, '10%'],
  ])('%d shows as %s', (zoom, text) => {
    expect(zoomPercent(zoom)).toBe(text);
  });
});

describe('Fit Yard and Fill Screen', () => {
  it.each([
    // viewport inner size, fit yard, fill screen; 24 px of room is left out of each side's length
    ['the canvas at half size', { width: 1224, height: 824 }, (1224 - 24) / 2400, (1224 - 24) / 2400],
    ['a tall viewport: the width decides', { width: 624, height: 2000 }, 600 / 2400, 600 / 2400],
    ['a wide viewport: the height decides Fit Yard only', { width: 5000, height: 424 }, 400 / 1600, 2],
    ['a huge viewport: at most 200%', { width: 10000, height: 10000 }, 2, 2],
    ['a tiny viewport: at least 10%', { width: 30, height: 30 }, 0.1, 0.1],
    ['no viewport yet: at least 10%', { width: 0, height: 0 }, 0.1, 0.1],
  ])('%s', (_name, viewport, fit, fill) => {
    expect(fitYardZoom(viewport, CANVAS)).toBeCloseTo(fit, 10);
    expect(fillScreenZoom(viewport, CANVAS)).toBeCloseTo(fill, 10);
  });
});

describe('pinch and pan', () => {
  it.each([
    ['fingers spread to double the distance', 1, 100, 200, 2],
    ['fingers halve the distance', 1, 100, 50, 0.5],
    ['never past 200%', 1.5, 100, 400, 2],
    ['never below 10%', 0.5, 100, 1, 0.1],
    ['a start distance of 0 counts as 1', 0.2, 0, 2, 0.4],
  ])('%s', (_name, startZoom, startDistance, current, expected) => {
    expect(pinchZoom(startZoom, startDistance, current)).toBeCloseTo(expected, 10);
  });

  // A 2400 × 1600 canvas in a 1000 × 500 viewport; the preview must show what
  // the applied zoom will, with the browser's pull back of scroll offsets.
  it.each([
    [
      'zooming in keeps the offsets',
      1.5,
      { x: 300, y: 200 },
      { x: 300, y: 200 },
      'translate(0px, 0px) scale(1.5)',
    ],
    [
      'zooming out pulls the offsets back to the new extent',
      0.5,
      { x: 900, y: 600 },
      { x: 200, y: 300 },
      'translate(700px, 300px) scale(0.5)',
    ],
    [
      'a canvas smaller than the viewport leaves no offset',
      0.25,
      { x: 900, y: 600 },
      { x: 0, y: 0 },
      'translate(900px, 600px) scale(0.25)',
    ],
  ])('a pinch shown before it is applied: %s', (_name, zoom, scroll, offsets, transform) => {
    expect(
      pinchPreview(zoom, scroll, scroll, { width: 2400, height: 1600 }, { width: 1000, height: 500 }),
    ).toEqual({ offsets, transform });
  });

  it('a pinch shown before it is applied does not push offsets out again once pulled back', () => {
    const canvas = { width: 2400, height: 1600 };
    const viewport = { width: 1000, height: 500 };
    const scroll = { x: 900, y: 600 };
    const out = pinchPreview(0.5, scroll, scroll, canvas, viewport);
    expect(pinchPreview(1.5, scroll, out.offsets, canvas, viewport)).toEqual({
      offsets: { x: 200, y: 300 },
      transform: 'translate(700px, 300px) scale(1.5)',
    });
  });

  it('moves the content with the pointer, from the start offsets', () => {
    expect(panScroll({ x: 300, y: 200 }, { x: 50, y: 50 }, { x: 20, y: 90 })).toEqual({
      x: 300 + 30,
      y: 200 - 40,
    });
  });
});

describe('drawing an image with a fit', () => {
  // The built-in picture (1137 × 1383) on the default canvas.
  const image = { width: 1137, height: 1383 };
  it.each([
    ['contain: the whole image, bands at the sides', 'contain' as const, 1600 / 1383],
    ['cover: the canvas filled, top and bottom cut', 'cover' as const, 2400 / 1137],
  ])('%s', (_name, fit, scale) => {
    const rect = fitImageRect(fit, CANVAS, image);
    expect(rect.width).toBeCloseTo(1137 * scale, 6);
    expect(rect.height).toBeCloseTo(1383 * scale, 6);
    expect(rect.left).toBeCloseTo((2400 - 1137 * scale) / 2, 6);
    expect(rect.top).toBeCloseTo((1600 - 1383 * scale) / 2, 6);
  });

  it('stretch fills the canvas exactly, and so does any fit of an image without size', () => {
    const whole = { left: 0, top: 0, width: 2400, height: 1600 };
    expect(fitImageRect('stretch', CANVAS, image)).toEqual(whole);
    expect(fitImageRect('contain', CANVAS, { width: 0, height: 10 })).toEqual(whole);
  });
});

describe('labels of a position', () => {
  it.each([
    [0, false],
    [90, false],
    [91, true],
    [180, true],
    [269, true],
    [270, false],
    [-180, true],
    [-90, false],
    [450, false],
    [-300, false],
    [540, true],
  ])('turned %d degrees: flipped upright %s', (rotation, flipped) => {
    expect(flipsLabels(rotation)).toBe(flipped);
  });

  it.each([
    ['Dock 12', 'Dock', '12'],
    ['Gate', 'Gate', ''],
    ['', 'Dock', ''],
    ['Dock12', 'Dock', ''],
    ['North door  3', 'North door', '3'],
  ])('an open dock named %j shows %j and %j', (name, word, number) => {
    expect(dockLabelParts(name)).toEqual({ word, number });
  });
});
