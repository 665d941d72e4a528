import { readFileSync } from 'node:fs';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stored } from '../operations/testing/fakeCloud';
import { organization, ACCOUNT } from '../operations/testing/fixture';
import { fakeCloud } from '../operations/testing/fakeCloud';
import { renderDashboard } from '../operations/testing/renderDashboard';
import { POSITION_KEY_ATTRIBUTE } from './hitTest';
import { fakeStorage, image, type StoredFile } from './testing/fakeStorage';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  let next = 0;
  URL.createObjectURL = vi.fn(() => `blob:image-${++next}`);
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  vi.restoreAllMocks();
});

/**
 * The test organization (North Yard current: P-001 with TR-101, P-002 and
 * Dock 1 open) plus P-009, whose occupant TR-201 stands in South Yard, and
 * the given background files.
 */
async function showMap(role: string, files: Record<string, StoredFile> = {}) {
  const collections = organization(role);
  collections.yardPositions!.push(
    stored('p9', { yardId: 'N', name: 'P-009', type: 'parking', occupiedByTrailerId: 't3' }),
  );
  const cloud = fakeCloud(collections, ACCOUNT);
  cloud.source.storage = fakeStorage(files);
  const rendered = await renderDashboard(cloud);
  const map = within(screen.getByRole('region', { name: 'Yard Map' }));
  return { cloud, map, ...rendered };
}

function spot(name: string): HTMLElement {
  const box = [...document.querySelectorAll<HTMLElement>(`[${POSITION_KEY_ATTRIBUTE}]`)].find((element) =>
    element.textContent?.includes(name),
  );
  if (!box) throw new Error(`no position ${name} on the map`);
  return box;
}

const cleanImage = (organizationId = 'org-1', yardId = 'N') => ({
  [`organizations/${organizationId}/yards/${yardId}/background/yard-background-clean`]: {
    blob: image(),
    metadata: { yardBackgroundLayer: 'clean' },
  },
});

describe('positions on the map', () => {
  it('draws occupied, open parking and open dock positions, each keyed by its id', async () => {
    const { map } = await showMap('admin');
    const occupied = spot('P-001');
    expect(occupied).toHaveAttribute(POSITION_KEY_ATTRIBUTE, 'p1');
    expect(occupied).toHaveClass('map-spot--occupied', 'map-spot--parking');
    expect(within(occupied).getByTitle('P-001 · TR-101')).toHaveTextContent('TR-101');
    expect(within(occupied).getByText('Unknown load')).toBeInTheDocument();

    const open = spot('P-002');
    expect(open).toHaveClass('map-spot--open');
    expect(open).toHaveTextContent(/P-002Parking\+Open/);

    const dock = spot('Dock');
    expect(dock).toHaveClass('map-spot--dock', 'map-spot--open');
    const label = within(dock).getByRole('group', { name: 'Dock 1' });
    expect([...label.children].map((part) => part.textContent)).toEqual(['Dock', '+', '1']);
    expect(dock).toHaveTextContent('DOCK');
    expect(dock).toHaveTextContent('Available dock');

    expect(map.queryByText('S-01')).toBeNull();
  });

  it('draws a position as open when its trailer is not in the current yard’s list', async () => {
    await showMap('admin');
    expect(spot('P-009')).toHaveClass('map-spot--open');
  });

  it.each([
    ['a press', null],
    ['Enter', '{Enter}'],
    ['Space', ' '],
  ])('%s on a trailer block selects the trailer for users who may move trailers', async (_name, key) => {
    const { user } = await showMap('switcher_driver');
    const block = screen.getByRole('button', { name: /^Select TR-101; drag onto/ });
    expect(block).not.toHaveClass('trailer-block--selected');
    if (key) {
      block.focus();
      await user.keyboard(key);
    } else {
      await user.pointer({ keys: '[MouseLeft]', target: block });
    }
    expect(block).toHaveClass('trailer-block--selected');
    expect(block).toHaveFocus();
  });

  it.each(['system_owner', 'driver'])('a %s can neither focus nor select trailer blocks', async (role) => {
    const { user } = await showMap(role);
    expect(screen.queryByRole('button', { name: /^Select TR-101/ })).toBeNull();
    const block = screen.getByLabelText(/^Select TR-101/);
    expect(block).not.toHaveAttribute('tabindex');
    await user.click(block);
    expect(block).not.toHaveClass('trailer-block--selected');
  });
});

describe('a yard too large to draw whole', () => {
  // North Yard with 700 more positions in one column, one every 100 units
  // below the test positions (which stand at the top-left corner).
  async function showLargeYard() {
    const collections = organization('switcher_driver');
    const north = collections.yards!.find((yard) => yard.id === 'N')!;
    north.data.mapCanvasHeight = 80_000;
    for (let i = 0; i < 700; i += 1) {
      collections.yardPositions!.push(
        stored(`b${i}`, {
          yardId: 'N',
          name: `B-${i}`,
          type: 'parking',
          layoutX: 20,
          layoutY: 300 + i * 100,
          layoutWidth: 80,
          layoutHeight: 80,
        }),
      );
    }
    const rendered = await renderDashboard(fakeCloud(collections, ACCOUNT));
    const viewport = document.querySelector<HTMLElement>('.map-viewport')!;
    const drawn = () =>
      new Set(
        [...document.querySelectorAll(`[${POSITION_KEY_ATTRIBUTE}]`)].map((box) =>
          box.getAttribute(POSITION_KEY_ATTRIBUTE),
        ),
      );
    return { ...rendered, viewport, drawn };
  }

  it('draws the positions around the view, and those around the new view once a scroll ends', async () => {
    const { viewport, drawn } = await showLargeYard();
    await waitFor(() => expect(screen.getByTestId('map-canvas')).not.toHaveAttribute('aria-busy'));
    expect(drawn()).toContain('b0');
    expect(drawn()).not.toContain('b100');
    expect(drawn().size).toBeLessThan(40);

    Object.defineProperty(viewport, 'scrollTop', { configurable: true, value: 50_000 });
    fireEvent.scroll(viewport);
    await waitFor(() => expect(drawn()).toContain('b500'));
    expect(drawn()).not.toContain('b0');
    expect(drawn()).not.toContain('p2');
  });

  it('keeps the selected trailer’s position drawn after the view has left it', async () => {
    const { user, viewport, drawn } = await showLargeYard();
    const block = screen.getByRole('button', { name: /^Select TR-101; drag onto/ });
    await user.pointer({ keys: '[MouseLeft]', target: block });

    Object.defineProperty(viewport, 'scrollTop', { configurable: true, value: 50_000 });
    fireEvent.scroll(viewport);
    await waitFor(() => expect(drawn()).toContain('b500'));
    expect(drawn()).toContain('p1');
    expect(spot('TR-101').querySelector('.trailer-block--selected')).toBe(block);
    expect(block).toHaveFocus();
  });
});

describe('what each role is offered', () => {
  it.each([
    ['system_owner', ['1 - Aerial - not added yet', '2 - Map', '3 - Blueprint - not added yet'], true],
    ['switcher_driver', ['2 - Map', '3 - Blueprint - not added yet'], false],
    ['driver', ['2 - Map'], false],
  ])('%s', async (role, layers, settings) => {
    const { map } = await showMap(role, cleanImage());
    await waitFor(() => expect(map.getByRole('combobox', { name: 'Background layer' })).toHaveValue('clean'));
    const options = within(map.getByRole('combobox', { name: 'Background layer' })).getAllByRole('option');
    expect(options.map((option) => option.textContent)).toEqual(layers);
    expect(options.filter((option) => (option as HTMLOptionElement).disabled).length).toBe(
      settings ? 0 : layers.filter((layer) => layer.endsWith('not added yet')).length,
    );
    expect(map.queryByRole('button', { name: 'Zoom in' }) !== null).toBe(settings);
    expect(map.queryByRole('button', { name: 'Replace Background' }) !== null).toBe(settings);
  });
});

describe('the system owner’s settings', () => {
  it('zooms by the buttons and shows the percentage', async () => {
    const { user, map } = await showMap('system_owner');
    await user.click(map.getByRole('button', { name: 'Zoom in' }));
    await user.click(map.getByRole('button', { name: 'Zoom in' }));
    expect(map.getByText('150%')).toBeInTheDocument();
    expect(screen.getByTestId('map-canvas').style.transform).toBe('scale(1.5)');
    await user.click(map.getByRole('button', { name: 'Reset' }));
    expect(map.getByText('100%')).toBeInTheDocument();
  });

  it('pinches: the canvas scales with the fingers, and the zoom is applied when one lifts', async () => {
    const { map } = await showMap('system_owner');
    const canvas = screen.getByTestId('map-canvas');
    const touch = (pointerId: number, clientX: number) => ({
      pointerId,
      pointerType: 'touch',
      clientX,
      clientY: 100,
    });
    fireEvent.pointerDown(canvas, touch(11, 100));
    fireEvent.pointerDown(canvas, touch(12, 200));
    fireEvent.pointerMove(canvas, touch(12, 250));
    expect(canvas.style.transform).toBe('translate(0px, 0px) scale(1.5)');
    expect(map.getByText('100%')).toBeInTheDocument();
    expect(document.querySelector<HTMLElement>('.map-sizer')!.style.width).toBe('2400px');

    fireEvent.pointerUp(canvas, touch(12, 250));
    expect(map.getByText('150%')).toBeInTheDocument();
    expect(canvas.style.transform).toBe('scale(1.5)');
    expect(document.querySelector<HTMLElement>('.map-sizer')!.style.width).toBe('3600px');
  });

  it('saves a fit for the current yard and marks it chosen', async () => {
    const { user, map, cloud } = await showMap('system_owner', cleanImage());
    const cover = await map.findByRole('button', { name: 'Cover' });
    expect(map.getByRole('button', { name: 'Contain' })).toHaveAttribute('aria-pressed', 'true');
    await user.click(cover);
    await map.findByText('Background fit saved for this yard.');
    expect(cloud.calls.at(-1)).toEqual({
      name: 'saveYardLayout',
      request: { yardId: 'N', backgroundFit: 'cover' },
    });
    expect(cover).toHaveAttribute('aria-pressed', 'true');
  });

  it('uploads a chosen image to the shown layer and shows it', async () => {
    const { user, map, cloud } = await showMap('system_owner');
    await user.selectOptions(map.getByRole('combobox', { name: 'Background layer' }), 'blueprint');
    expect(map.getByText('This layer has no image yet. Upload an image for this layer.')).toBeInTheDocument();
    await user.upload(
      map.getByLabelText('Background image file'),
      new File(['x'], 'plan.png', { type: 'image/png' }),
    );
    await map.findByText('Selected background layer uploaded successfully.');
    const files = (cloud.source.storage as ReturnType<typeof fakeStorage>).files;
    expect([...files.keys()]).toEqual(['organizations/org-1/yards/N/background/yard-background-blueprint']);
    expect(map.getByRole('button', { name: 'Replace Background' })).toBeInTheDocument();
    expect(screen.getByTestId('map-canvas').querySelector('img')).toHaveAttribute(
      'src',
      expect.stringMatching(/^blob:/),
    );
  });
});

describe('colours that carry meaning', () => {
  const css = readFileSync('page/map/map.css', 'utf8');
  const rule = (selector: string) => {
    const start =
      [`.dashboard ${selector} {`, `.dashboard .button${selector} {`]
        .map((head) => css.indexOf(head))
        .find((at) => at >= 0) ?? -1;
    if (start < 0) throw new Error(`no rule for ${selector}`);
    return css.slice(start, css.indexOf('}', start));
  };
  it.each([
    ['.map-spot', '2px solid #4ade80'],
    ['.plus-badge', '#dcfce7'],
    ['.plus-badge', '#15803d'],
    ['.map-spot--occupied', '#60a5fa'],
    ['.trailer-block', '#2563eb'],
    ['.trailer-block', '2px solid #0f172a'],
    // The wheels are a picture written into the rule ("#" escaped as %23): brown, rimmed in the block's dark blue.
    ['.trailer-block::after', "fill='%23b87d56' stroke='%230f172a'"],
    ['.dock-strip', '#334155'],
    ['.dock-strip', '3px solid #0f172a'],
    ['.legend-dot--open', '#22c55e'],
    ['.legend-dot--occupied', '#2563eb'],
    ['.legend-dot--dock', '#475569'],
    ['.trailer-block--selected', '3px solid #f59e0b'],
    ['.map-spot--drop-open', '5px solid #16a34a'],
    ['.map-spot--drop-taken', '5px solid #dc2626'],
    ['.map-message', '#3730a3'],
    ['.map-message', '#eef2ff'],
    ['.map-message', '1px solid #c7d2fe'],
    ['.button--chosen', '#2563eb'],
    ['.map-canvas', '#e8edf3'],
  ])('%s uses %s', (selector, value) => {
    expect(rule(selector)).toContain(value);
  });
});
