import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeCloud, refusal, stored } from '../../operations/testing/fakeCloud';
import { ACCOUNT, organization } from '../../operations/testing/fixture';
import { renderDashboard, settled } from '../../operations/testing/renderDashboard';
import { POSITION_KEY_ATTRIBUTE } from '../hitTest';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
});

// The test organization: North Yard (primary, current) with P-001 (TR-101 on
// it), P-002 and Dock 1, plus a two-spot row K-1, K-2.
async function showEditor(role = 'system_owner') {
  const collections = organization(role);
  collections.yardPositions!.push(
    stored('r1', {
      yardId: 'N',
      name: 'K-1',
      type: 'parking',
      layoutX: 600,
      layoutY: 100,
      layoutWidth: 100,
      layoutHeight: 50,
      rowId: 'row',
      rowName: 'Row R',
      rowOrder: 0,
    }),
    stored('r2', {
      yardId: 'N',
      name: 'K-2',
      type: 'parking',
      layoutX: 600,
      layoutY: 160,
      layoutWidth: 100,
      layoutHeight: 50,
      rowId: 'row',
      rowName: 'Row R',
      rowOrder: 1,
    }),
  );
  const cloud = fakeCloud(collections, ACCOUNT);
  const rendered = await renderDashboard(cloud);
  const map = within(screen.getByRole('region', { name: 'Yard Map' }));
  return { cloud, map, ...rendered };
}

function box(name: string): HTMLElement {
  const spot = [...document.querySelectorAll<HTMLElement>(`[${POSITION_KEY_ATTRIBUTE}]`)].find((element) =>
    element.textContent?.includes(name),
  );
  if (!spot) throw new Error(`no position ${name}`);
  return spot.parentElement!;
}

function drag(element: Element, from: { x: number; y: number }, to: { x: number; y: number }) {
  fireEvent.pointerDown(element, { button: 0, clientX: from.x, clientY: from.y, pointerId: 1 });
  fireEvent.pointerMove(window, { clientX: to.x, clientY: to.y, pointerId: 1 });
  fireEvent.pointerUp(window, { clientX: to.x, clientY: to.y, pointerId: 1 });
}

describe('entering the editor', () => {
  it('is offered to the system owner only', async () => {
    const { map } = await showEditor('admin');
    expect(map.queryByRole('button', { name: 'Edit Yard Layout' })).toBeNull();
  });

  it('locks the yard switch and trailer selection, and takes the editing look', async () => {
    const { map, user } = await showEditor();
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    expect(screen.getByTestId('map-canvas')).toHaveClass('map-canvas--editing');
    expect(map.getByText('Yard Layout Editor')).toBeInTheDocument();
    expect(map.queryByRole('button', { name: /Select TR-101/ })).toBeNull();
    await user.selectOptions(screen.getByRole('combobox', { name: 'Current yard' }), 'S');
    expect(await screen.findByText('Save or cancel layout edits before changing yards.')).toBeInTheDocument();
    expect(map.getByRole('button', { name: 'Install Larkfield Yard Layout' })).toBeDisabled();
  });
});

describe('geometry and save', () => {
  it('moves a position by drag, saves every position of the yard and leaves the editor', async () => {
    const { map, user, cloud } = await showEditor();
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    drag(box('P-002'), { x: 100, y: 100 }, { x: 130, y: 90 });
    await user.click(map.getByRole('button', { name: 'Save Layout' }));
    await settled(cloud);
    const save = cloud.calls.find((c) => c.name === 'saveYardLayout')!;
    const positions = save.request.positions as Array<Record<string, unknown>>;
    expect(positions.map((p) => p.positionId)).toEqual(['p1', 'p2', 'p3', 'r1', 'r2']);
    expect(positions[1]).toMatchObject({
      layoutX: 20 + 30,
      layoutY: 20 - 10,
      layoutWidth: 180,
      layoutHeight: 170,
    });
    expect(positions[0]).toMatchObject({ layoutX: 20, layoutY: 20 });
    expect(map.getByText('Yard layout saved successfully.')).toBeInTheDocument();
    expect(map.getByRole('button', { name: 'Edit Yard Layout' })).toBeInTheDocument();
  });

  it('keeps the draft and edit mode when the save fails', async () => {
    const { map, user, cloud } = await showEditor();
    cloud.handlers.saveYardLayout = () => {
      throw refusal('A layout is saved for one yard at a time.', 400);
    };
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    drag(box('P-002'), { x: 0, y: 0 }, { x: 50, y: 0 });
    await user.click(map.getByRole('button', { name: 'Save Layout' }));
    expect(await map.findByText('A layout is saved for one yard at a time.')).toBeInTheDocument();
    expect(box('P-002').style.left).toBe('70px');
    expect(map.getByRole('button', { name: 'Exit Layout Editor' })).toBeInTheDocument();
  });

  it('cancel discards the draft without a call', async () => {
    const { map, user, cloud } = await showEditor();
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    drag(box('P-002'), { x: 0, y: 0 }, { x: 50, y: 50 });
    expect(box('P-002').style.left).toBe('70px');
    await user.click(map.getByRole('button', { name: 'Cancel Changes' }));
    expect(box('P-002').style.left).toBe('20px');
    expect(map.getByText('Yard layout changes canceled.')).toBeInTheDocument();
    expect(cloud.calls.some((c) => c.name === 'saveYardLayout')).toBe(false);
  });

  it('rotates and resizes the selected position with its handles', async () => {
    const { map, user } = await showEditor();
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    fireEvent.pointerDown(box('P-002'), { button: 0, clientX: 0, clientY: 0 });
    fireEvent.pointerUp(window);
    await user.click(map.getByRole('button', { name: 'Rotate clockwise' }));
    expect(box('P-002').querySelector('.map-spot')).toHaveStyle({ transform: 'rotate(1deg)' });
    drag(map.getByRole('button', { name: 'RESIZE' }), { x: 0, y: 0 }, { x: -500, y: -500 });
    expect([box('P-002').style.width, box('P-002').style.height]).toEqual(['30px', '20px']);
  });
});

describe('the add panel', () => {
  it('refuses an empty name, and creates a dock 260 wide', async () => {
    const { map, user, cloud } = await showEditor();
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    await user.click(map.getByRole('button', { name: 'Add Position' }));
    await user.click(map.getByRole('button', { name: 'Create Position' }));
    expect(map.getByText('Enter a name for the new position.')).toBeInTheDocument();
    await user.type(map.getByLabelText('Position Name'), ' Dock 2 ');
    await user.selectOptions(map.getByLabelText('Position Type'), 'dock');
    await user.click(map.getByRole('button', { name: 'Create Position' }));
    await settled(cloud);
    expect(cloud.calls.find((c) => c.name === 'createYardPosition')?.request).toEqual({
      yardId: 'N',
      name: 'Dock 2',
      type: 'dock',
      layoutX: 40,
      layoutY: 40,
      layoutWidth: 260,
      layoutHeight: 170,
      layoutRotation: 0,
    });
    expect(map.getByText('Dock 2 created successfully.')).toBeInTheDocument();
    expect(map.getByLabelText('Position Name')).toHaveValue('');
  });

  it('creates a row one space at a time, clamping the count, and stops at the first failure', async () => {
    const { map, user, cloud } = await showEditor();
    let made = 0;
    cloud.handlers.createYardPosition = () => {
      made += 1;
      if (made === 3) throw refusal('A position named P-003 already exists in this yard.', 409);
      return { positionId: `new${made}` };
    };
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    await user.click(map.getByRole('button', { name: 'Add Position' }));
    await user.click(map.getByRole('button', { name: 'Parking Row' }));
    await user.clear(map.getByLabelText('Number of Spaces'));
    await user.type(map.getByLabelText('Number of Spaces'), '500');
    await user.click(map.getByRole('button', { name: 'Create Parking Row' }));
    expect(await map.findByText('A position named P-003 already exists in this yard.')).toBeInTheDocument();
    const rows = cloud.calls.filter((c) => c.name === 'createYardPosition').map((c) => c.request);
    expect(rows.map((r) => r.name)).toEqual(['P-001', 'P-002', 'P-003']);
    expect(rows[0]).toMatchObject({ rowName: 'P-001-200', rowOrder: 0, layoutX: 100, layoutY: 100 });
    expect(String(rows[0].rowId)).toMatch(/^parking-row-[A-Za-z0-9]{20}$/);
    expect(map.getByLabelText('Number of Spaces')).toHaveValue(500);
  }, 20000);
});

describe('rename, type and delete', () => {
  it('refuses to delete an occupied position before any call', async () => {
    const { map, user, cloud } = await showEditor();
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    fireEvent.pointerDown(box('P-001'), { button: 0, clientX: 0, clientY: 0 });
    fireEvent.pointerUp(window);
    await user.click(map.getByRole('button', { name: 'DELETE' }));
    expect(map.getByText('P-001 cannot be deleted because it is occupied.')).toBeInTheDocument();
    expect(cloud.calls.some((c) => c.name === 'deleteYardPosition')).toBe(false);
  });

  it('a cancelled rename prompt sends nothing; a declined second question keeps the name', async () => {
    const { map, user, cloud } = await showEditor();
    const prompt = vi.spyOn(window, 'prompt').mockReturnValue(null);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(true).mockReturnValueOnce(false);
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    fireEvent.pointerDown(box('P-002'), { button: 0, clientX: 0, clientY: 0 });
    fireEvent.pointerUp(window);
    await user.click(map.getByRole('button', { name: 'RENAME' }));
    expect(prompt).toHaveBeenCalledWith('Rename P-002:', 'P-002');
    await user.click(map.getByRole('button', { name: 'TYPE' }));
    await settled(cloud);
    expect(confirm.mock.calls.map((c) => c[0])).toEqual([
      'Change P-002 from parking to dock?',
      'P-002 is now a dock.\n\nWould you like to rename it?',
    ]);
    expect(cloud.calls.map((c) => c.name).filter((n) => n !== 'syncStorageClaims')).toEqual([
      'changeYardPositionType',
    ]);
    expect(map.getByText('P-002 changed from parking to dock.')).toBeInTheDocument();
  });
});

describe('parking rows', () => {
  it('picking a dock is refused; two spots are grouped in natural name order', async () => {
    const { map, user, cloud } = await showEditor();
    vi.spyOn(window, 'prompt').mockImplementation((_, value) => value ?? '');
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    await user.click(map.getByRole('button', { name: 'Group Existing Positions' }));
    fireEvent.pointerDown(box('Dock'), { button: 0 });
    expect(map.getByText('Only parking positions can be added to a parking row.')).toBeInTheDocument();
    fireEvent.pointerDown(box('P-002'), { button: 0 });
    fireEvent.pointerDown(box('P-001'), { button: 0 });
    expect(map.getByText('✓ P-002')).toBeInTheDocument();
    await user.click(map.getByRole('button', { name: 'Create Row From Selected (2)' }));
    await settled(cloud);
    expect(cloud.calls.find((c) => c.name === 'groupYardPositionsIntoRow')?.request).toEqual({
      positionIds: ['p1', 'p2'],
      rowName: 'P-001 - P-002',
    });
    expect(map.getByText('P-001 - P-002 created with 2 parking spaces.')).toBeInTheDocument();
  });

  it('a selected row gets its toolbar; rotating the row turns both members', async () => {
    const { map, user } = await showEditor();
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    fireEvent.pointerDown(box('K-1'), { button: 0, clientX: 0, clientY: 0 });
    fireEvent.pointerUp(window);
    await user.click(map.getByRole('button', { name: 'SELECT ROW' }));
    expect(map.getByText('Selected parking row Row R.')).toBeInTheDocument();
    const toolbar = map.getByRole('toolbar', { name: 'Parking row tools' });
    expect(toolbar).toHaveStyle({ left: '650px', top: '155px' });
    await user.click(within(toolbar).getByRole('button', { name: 'Rotate clockwise' }));
    // While the row is selected its members are placed and turned by the outer box's transform.
    for (const name of ['K-1', 'K-2']) {
      expect(box(name).style.transform).toMatch(/^translate\(\d+px, \d+px\) rotate\(1deg\)$/);
      expect(box(name).querySelector<HTMLElement>('.map-spot')!.style.transform).toBe('');
    }
    await user.click(map.getByRole('button', { name: 'Deselect Row' }));
    await waitFor(() => expect(map.queryByRole('toolbar')).toBeNull());
    for (const name of ['K-1', 'K-2']) {
      expect(box(name).style.transform).toBe('');
      expect(box(name).querySelector('.map-spot')).toHaveStyle({ transform: 'rotate(1deg)' });
    }
  });
});

describe('the editor from the keyboard', () => {
  const inner = (name: string) => box(name).querySelector<HTMLElement>(`[${POSITION_KEY_ATTRIBUTE}]`)!;

  it('moves a focused position with the arrow keys (Shift for 10), rotates it, and saves it like a drag', async () => {
    const { map, user, cloud } = await showEditor();
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    const spot = map.getByRole('button', { name: /^P-002, parking: / });
    expect(spot).toHaveAccessibleDescription(/arrow keys move it \(Shift for 10 px\)/);
    spot.focus();
    fireEvent.keyDown(spot, { key: 'ArrowRight' });
    fireEvent.keyDown(spot, { key: 'ArrowDown', shiftKey: true });
    fireEvent.keyDown(spot, { key: 'ArrowUp', shiftKey: true });
    // Never past the left edge.
    for (let i = 0; i < 3; i += 1) fireEvent.keyDown(spot, { key: 'ArrowLeft', shiftKey: true });
    fireEvent.keyDown(spot, { key: ']' });
    // Selected by the keys: its handles show.
    expect(map.getByRole('button', { name: 'RENAME' })).toBeInTheDocument();
    expect(document.activeElement).toBe(spot);
    await user.click(map.getByRole('button', { name: 'Save Layout' }));
    await settled(cloud);
    const positions = cloud.calls.find((c) => c.name === 'saveYardLayout')!.request.positions as Array<
      Record<string, unknown>
    >;
    expect(positions[1]).toMatchObject({
      positionId: 'p2',
      layoutX: 0,
      layoutY: 20 + 10 - 10,
      layoutRotation: 1,
    });
    // The save closed the editor under the focused position: focus is on the editor button.
    await waitFor(() =>
      expect(document.activeElement).toBe(map.getByRole('button', { name: 'Edit Yard Layout' })),
    );
  });

  it('renames with F2 and deletes with Delete through the same prompts, and keeps focus on the map', async () => {
    const { map, cloud } = await showEditor();
    cloud.handlers.deleteYardPosition = ({ positionId }) => {
      cloud.collections.yardPositions = cloud.collections.yardPositions!.filter((p) => p.id !== positionId);
    };
    const prompt = vi.spyOn(window, 'prompt').mockReturnValue('P-222');
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    fireEvent.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    inner('P-002').focus();
    fireEvent.keyDown(inner('P-002'), { key: 'F2' });
    expect(prompt).toHaveBeenCalledWith('Rename P-002:', 'P-002');
    await settled(cloud);
    expect(cloud.calls.find((c) => c.name === 'renameYardPosition')?.request).toEqual({
      positionId: 'p2',
      newName: 'P-222',
    });
    fireEvent.keyDown(document.activeElement!, { key: 'Delete' });
    await settled(cloud);
    expect(cloud.calls.find((c) => c.name === 'deleteYardPosition')?.request).toEqual({ positionId: 'p2' });
    await waitFor(() =>
      expect(document.activeElement).toBe(screen.getByRole('region', { name: 'Map view' })),
    );
  });

  it('in row selection mode, Enter picks a spot; the picks keep their marks when the editor is left', async () => {
    const { map, user } = await showEditor();
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    await user.click(map.getByRole('button', { name: 'Group Existing Positions' }));
    const spot = map.getByRole('button', { name: /^P-002, parking: / });
    fireEvent.keyDown(spot, { key: 'Enter' });
    expect(spot).toHaveAttribute('aria-pressed', 'true');
    // Arrow keys do not move a spot while spots are being picked.
    fireEvent.keyDown(spot, { key: 'ArrowRight' });
    expect(box('P-002').style.left).toBe('20px');
    await user.click(map.getByRole('button', { name: 'Exit Layout Editor' }));
    expect(map.getByText('✓ P-002')).toBeInTheDocument();
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    expect(map.getByRole('button', { name: 'Cancel Row Selection (1)' })).toHaveClass('button--slate');
    await user.click(map.getByRole('button', { name: 'Cancel Row Selection (1)' }));
    expect(map.queryByText('✓ P-002')).toBeNull();
  });
});

describe("the editor's look", () => {
  it('turns the editor button from dark to red, and shows the add panel before the notices', async () => {
    const { map, user } = await showEditor();
    expect(map.getByRole('button', { name: 'Edit Yard Layout' })).toHaveClass('button--dark');
    await user.click(map.getByRole('button', { name: 'Edit Yard Layout' }));
    expect(map.getByRole('button', { name: 'Exit Layout Editor' })).toHaveClass('button--red');
    expect(map.getByRole('button', { name: 'Add Position' })).toHaveClass('button--violet');
    await user.click(map.getByRole('button', { name: 'Add Position' }));
    expect(map.getByRole('button', { name: 'Cancel' })).toHaveClass('button--slate');
    const panel = map.getByRole('region', { name: 'Add Yard Position' });
    const notice = map.getByRole('note');
    expect(panel.compareDocumentPosition(notice) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});
