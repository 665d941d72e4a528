import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { refusal, stored } from '../testing/fakeCloud';
import { signedInCloud } from '../testing/fixture';
import { findMain, getMain, renderDashboard, settled } from '../testing/renderDashboard';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

const card = (unit: string) => within(screen.getByRole('article', { name: unit }));
const group = (title: RegExp) => screen.getByRole('heading', { name: title }).closest('section')!;
const units = (title: RegExp) =>
  within(group(title))
    .queryAllByRole('article')
    .map((article) => article.getAttribute('aria-label'));
/** The card's buttons as "name" or "name (disabled)", and whether notes are editable. */
const controls = (unit: string) => [
  card(unit).queryByRole('textbox', { name: `Trailer Notes for ${unit}` }) ? 'notes editor' : 'notes text',
  ...card(unit)
    .queryAllByRole('button')
    .map((button) => `${button.textContent}${(button as HTMLButtonElement).disabled ? ' (disabled)' : ''}`),
];

describe('the trailer cards of the current yard', () => {
  it('splits the yard into its two groups and shows each card as loaded', async () => {
    await renderDashboard(signedInCloud('admin'));
    expect(units(/^In Yard \/ Available/)).toEqual(['TR-101', 'TR-102']);
    expect(screen.getByRole('heading', { name: 'In Yard / Available (2)' })).toBeInTheDocument();
    expect(units(/^Left Yard \/ Shipped Out/)).toEqual(['TR-104']);

    const placed = card('TR-101');
    expect(placed.getByText('P-001')).toBeInTheDocument();
    expect(placed.getByText('Loaded')).toHaveClass('status-pill--loaded');
    expect(placed.getByText('Yard customer:').parentElement).toHaveTextContent('Yard customer: Acme Freight');
    expect(placed.getByText('Active Assignment').parentElement).toHaveTextContent(
      'Active AssignmentCustomer: Acme FreightDriver: Dee DriverLoad: loaded',
    );
    expect(card('TR-102').getByText('Unassigned')).toBeInTheDocument();
    expect(card('TR-102').getByText('Year').nextElementSibling).toHaveTextContent('-');

    const shipped = card('TR-104');
    expect(shipped.getByText('Left Yard / Shipped Out')).toBeInTheDocument();
    expect(shipped.getByText('Shipment / Checkout Details').parentElement).toHaveTextContent(
      'Customer: Initech',
    );
    expect(shipped.getByRole('textbox', { name: 'Trailer Notes for TR-104' })).toHaveValue('Seal 9921');
  });

  it('says when a group is empty', async () => {
    const cloud = signedInCloud('admin');
    cloud.collections.trailers = cloud.collections.trailers!.filter((t) => t.id !== 't5');
    await renderDashboard(cloud);
    expect(screen.getByRole('heading', { name: 'Left Yard / Shipped Out (0)' })).toBeInTheDocument();
    expect(screen.getByText('No trailers currently shipped out.')).toBeInTheDocument();
  });

  const operator = {
    'TR-101': [
      'notes editor',
      'Save Notes (disabled)',
      'Transfer Trailer (disabled)',
      'Ship Out / Leave Yard',
      'End Assignment (Stay in Yard)',
      'Mark Loaded (disabled)',
      'Mark Empty',
      'Move Trailer',
    ],
    'TR-102': [
      'notes editor',
      'Save Notes (disabled)',
      'Transfer Trailer (disabled)',
      'Assign Customer',
      'Ship Out / Leave Yard',
      'Mark Loaded',
      'Mark Empty',
      'Mark Available (disabled)',
      'Move Trailer',
    ],
    'TR-104': ['notes editor', 'Save Notes (disabled)', 'Return / Check In'],
  };
  const notesOnly = {
    'TR-101': ['notes editor', 'Save Notes (disabled)', 'Transfer Trailer (disabled)'],
    'TR-102': ['notes editor', 'Save Notes (disabled)', 'Transfer Trailer (disabled)'],
    'TR-104': ['notes editor', 'Save Notes (disabled)'],
  };
  const lookOnly = { 'TR-101': ['notes text'], 'TR-102': ['notes text'], 'TR-104': ['notes text'] };
  // Managers also ask the switchers for moves of the trailers in the yard.
  const withRequest = (cards: Record<string, string[]>) =>
    Object.fromEntries(
      Object.entries(cards).map(([unit, list]) => [
        unit,
        unit === 'TR-104' ? list : [...list, 'Request move'],
      ]),
    );
  it.each([
    ['admin', withRequest(operator)],
    ['switcher_driver', operator],
    ['system_owner', withRequest(notesOnly)],
    ['maker', lookOnly],
    ['driver', lookOnly],
    ['dispatcher', lookOnly],
  ])('a %s sees these controls', async (role, expected) => {
    await renderDashboard(signedInCloud(role));
    for (const [unit, list] of Object.entries(expected))
      expect([unit, ...controls(unit)]).toEqual([unit, ...list]);
    if (expected === lookOnly) expect(card('TR-102').getByText('No notes.')).toBeInTheDocument();
  });

  it('offers no transfer with a single yard, and never the current yard as destination', async () => {
    const cloud = signedInCloud('admin');
    await renderDashboard(cloud);
    const destinations = card('TR-102').getByRole('combobox', { name: 'Transfer to another yard' });
    expect([...(destinations as HTMLSelectElement).options].map((o) => o.text)).toEqual([
      'Select destination yard',
      'South Yard',
    ]);
  });

  it('lists the yard positions for a move with their state', async () => {
    await renderDashboard(signedInCloud('admin'));
    const select = card('TR-101').getByRole('combobox', { name: 'Move Trailer' }) as HTMLSelectElement;
    expect([...select.options].map((o) => [o.text, o.disabled])).toEqual([
      ['Select position', false],
      ['P-001 - parking - Current', false],
      ['P-002 - parking - Open', false],
      ['Dock 1 - dock - Open', false],
    ]);
    const other = card('TR-102').getByRole('combobox', { name: 'Move Trailer' }) as HTMLSelectElement;
    expect([...other.options].map((o) => [o.text, o.disabled])[1]).toEqual([
      'P-001 - parking - Occupied',
      true,
    ]);
    expect(card('TR-102').getByRole('combobox', { name: 'Customer using this trailer' })).toHaveDisplayValue(
      'No customer selected',
    );
    expect(card('TR-101').getByRole('combobox', { name: 'Customer using this trailer' })).toHaveDisplayValue(
      'Keep Acme Freight',
    );
  });

  it('treats an assignment that is no longer active as none', async () => {
    const cloud = signedInCloud('admin');
    // TR-102 stands on a spot and names a returned assignment; TR-104 names one that is gone.
    const trailers = cloud.collections.trailers!;
    Object.assign(trailers.find((t) => t.id === 't2')!.data, {
      activeAssignmentId: 'a3',
      positionId: 'p2',
      status: 'empty',
    });
    Object.assign(trailers.find((t) => t.id === 't5')!.data, { activeAssignmentId: 'gone' });
    const { user } = await renderDashboard(cloud);
    expect(controls('TR-104')).toEqual([
      'notes editor',
      'Save Notes (disabled)',
      'Assign Customer',
      'Ship Out / Leave Yard',
    ]);
    expect(card('TR-104').queryByText('Shipment / Checkout Details')).toBeNull();
    await user.click(card('TR-102').getByRole('button', { name: 'Mark Available' }));
    expect(getMain('Return / Check In the trailer before marking it available.')).toBeInTheDocument();
    expect(cloud.calls).toEqual([expect.objectContaining({ name: 'syncStorageClaims' })]);
  });
});

describe('assigning from a card', () => {
  it.each([
    ['nothing chosen', [], 'Select a customer.'],
    ['only a driver', ['driver'], 'Select a customer.'],
    ['only a customer', ['customer'], 'Select a driver.'],
  ])('with %s it says what is missing and sends nothing', async (_, chosen, message) => {
    const cloud = signedInCloud('admin');
    const { user } = await renderDashboard(cloud);
    const form = card('TR-102');
    if (chosen.includes('customer'))
      await user.selectOptions(form.getByRole('combobox', { name: 'Customer' }), 'Globex');
    if (chosen.includes('driver'))
      await user.selectOptions(form.getByRole('combobox', { name: 'Driver' }), 'Dee Driver');
    await user.click(form.getByRole('button', { name: 'Assign Customer' }));
    expect(getMain(message)).toBeInTheDocument();
    expect(cloud.calls.map((c) => c.name)).not.toContain('assignTrailer');
  });

  it('finds customers by name and keeps the chosen one listed', async () => {
    const { user } = await renderDashboard(signedInCloud('admin'));
    const form = card('TR-102');
    const customer = form.getByRole('combobox', { name: 'Customer' }) as HTMLSelectElement;
    // The assignment form's search comes before the move controls' one.
    const search = () => form.getAllByRole('searchbox', { name: 'Find customer' })[0];
    expect([...customer.options].map((o) => o.text)).toEqual(['Select customer', 'Acme Freight', 'Globex']);
    await user.selectOptions(customer, 'Globex');
    await user.type(search(), '  ACME ');
    expect([...customer.options].map((o) => o.text)).toEqual(['Select customer', 'Acme Freight', 'Globex']);
    await user.clear(search());
    await user.type(search(), 'acm');
    await user.selectOptions(customer, 'Acme Freight');
    expect([...customer.options].map((o) => o.text)).toEqual(['Select customer', 'Acme Freight']);
  });

  it('keeps a chosen customer listed and chosen after it is removed from the choices', async () => {
    const cloud = signedInCloud('admin');
    cloud.handlers.removeCustomer = ({ customerId }) => {
      cloud.collections.customers!.find((c) => c.id === customerId)!.data.active = false;
    };
    const { user } = await renderDashboard(cloud);
    await user.selectOptions(card('TR-102').getByRole('combobox', { name: 'Customer' }), 'Globex');
    await user.selectOptions(
      card('TR-102').getByRole('combobox', { name: 'Customer using this trailer' }),
      'Globex',
    );
    await user.click(screen.getByRole('tab', { name: 'Customers' }));
    await user.click(screen.getByRole('button', { name: 'Remove Globex' }));
    await user.click(screen.getByRole('button', { name: 'Confirm Remove' }));
    await screen.findByText('Globex removed from customer choices.');
    await user.click(screen.getByRole('tab', { name: 'Yard' }));
    for (const name of ['Customer', 'Customer using this trailer']) {
      const select = card('TR-102').getByRole('combobox', { name }) as HTMLSelectElement;
      expect([name, select.value, [...select.options].map((o) => o.text)]).toEqual([
        name,
        'globex',
        [name === 'Customer' ? 'Select customer' : 'No customer selected', 'Acme Freight', 'Globex'],
      ]);
    }
    // Another card, where it was not chosen, no longer offers it.
    const other = card('TR-101').getByRole('combobox', {
      name: 'Customer using this trailer',
    }) as HTMLSelectElement;
    expect([...other.options].map((o) => o.text)).toEqual(['Keep Acme Freight', 'Acme Freight']);
  });

  it('assigns with the notes as loaded, then shows the trailer in its new group', async () => {
    const cloud = signedInCloud('admin');
    cloud.handlers.assignTrailer = (request) => {
      cloud.collections.trailerAssignments!.push(
        stored('a9', {
          status: 'active',
          assignedCustomerId: request.customerId,
          assignedDriverId: request.driverId,
          loadStatus: request.loadStatus,
        }),
      );
      Object.assign(cloud.collections.trailers!.find((t) => t.id === 't2')!.data, {
        activeAssignmentId: 'a9',
        status: request.loadStatus,
      });
    };
    const { user } = await renderDashboard(cloud);
    const form = card('TR-102');
    await user.selectOptions(form.getByRole('combobox', { name: 'Customer' }), 'Globex');
    await user.selectOptions(form.getByRole('combobox', { name: 'Driver' }), 'Dee Driver');
    await user.selectOptions(form.getByRole('combobox', { name: 'Load Status' }), 'Loaded');
    await user.click(form.getByRole('button', { name: 'Ship Out / Leave Yard' }));
    expect(await findMain('TR-102 shipped out of the yard.')).toBeInTheDocument();
    expect(cloud.calls.find((c) => c.name === 'assignTrailer')!.request).toEqual({
      trailerId: 't2',
      customerId: 'globex',
      driverId: 'd1',
      loadStatus: 'loaded',
      notes: '',
      leaveYard: true,
    });
    await waitFor(() => expect(units(/^Left Yard/)).toEqual(['TR-102', 'TR-104']));
  });

  it('refuses while the notes edit is unsaved, and sends the saved notes once saved', async () => {
    const cloud = signedInCloud('admin');
    const { user } = await renderDashboard(cloud);
    const form = card('TR-102');
    await user.type(form.getByRole('textbox', { name: 'Trailer Notes for TR-102' }), 'Door sticks');
    expect(form.getByText('Unsaved changes')).toBeInTheDocument();
    await user.selectOptions(form.getByRole('combobox', { name: 'Customer' }), 'Globex');
    await user.selectOptions(form.getByRole('combobox', { name: 'Driver' }), 'Dee Driver');
    await user.click(form.getByRole('button', { name: 'Assign Customer' }));
    expect(getMain('Save Notes before assigning this trailer.')).toBeInTheDocument();
    expect(cloud.calls.map((c) => c.name)).not.toContain('assignTrailer');

    cloud.handlers.updateTrailerNotes = ({ notes }) => {
      cloud.collections.trailers!.find((t) => t.id === 't2')!.data.notes = notes;
    };
    await user.click(form.getByRole('button', { name: 'Save Notes' }));
    expect(await form.findByText('Notes saved.')).toBeInTheDocument();
    expect(cloud.calls.find((c) => c.name === 'updateTrailerNotes')!.request).toEqual({
      trailerId: 't2',
      notes: 'Door sticks',
      previousNotes: '',
    });
    await user.click(form.getByRole('button', { name: 'Assign Customer' }));
    await findMain('TR-102 assigned and remains in the yard.');
    expect(cloud.calls.find((c) => c.name === 'assignTrailer')!.request).toMatchObject({
      notes: 'Door sticks',
      leaveYard: false,
    });
  });

  it('shows the refusal and reads the records again', async () => {
    const cloud = signedInCloud('switcher_driver');
    cloud.handlers.assignTrailer = () => {
      throw refusal('The selected customer is no longer available. Choose another customer.', 404);
    };
    const { user } = await renderDashboard(cloud);
    const form = card('TR-102');
    await user.selectOptions(form.getByRole('combobox', { name: 'Customer' }), 'Globex');
    await user.selectOptions(form.getByRole('combobox', { name: 'Driver' }), 'Dee Driver');
    cloud.journal.length = 0;
    await user.click(form.getByRole('button', { name: 'Assign Customer' }));
    expect(
      await findMain('The selected customer is no longer available. Choose another customer.'),
    ).toBeInTheDocument();
    await settled(cloud);
    expect(cloud.journal).toEqual(
      expect.arrayContaining(['call assignTrailer', 'query trailers', 'query trailerAssignments']),
    );
    expect(form.getByRole('combobox', { name: 'Customer' })).toHaveDisplayValue('Globex');
  });
});

describe('messages where the user acted', () => {
  const cardMessage = (id: string) => document.querySelector(`[data-trailer-id="${id}"] .card-message`);

  it("shows a card's message on that card too, until another one replaces it", async () => {
    const cloud = signedInCloud('admin');
    const { user } = await renderDashboard(cloud);
    await user.type(card('TR-102').getByRole('textbox', { name: 'Trailer Notes for TR-102' }), 'Door sticks');
    await user.selectOptions(card('TR-102').getByRole('combobox', { name: 'Customer' }), 'Globex');
    await user.selectOptions(card('TR-102').getByRole('combobox', { name: 'Driver' }), 'Dee Driver');
    await user.click(card('TR-102').getByRole('button', { name: 'Assign Customer' }));
    expect(getMain('Save Notes before assigning this trailer.')).toHaveAttribute('role', 'status');
    expect(cardMessage('t2')).toHaveTextContent('Save Notes before assigning this trailer.');
    // The copy is for the eye; the main line announces the text once.
    expect(cardMessage('t2')).toHaveAttribute('aria-hidden', 'true');
    expect(cardMessage('t1')).toBeNull();

    await user.click(card('TR-101').getByRole('button', { name: 'Mark Empty' }));
    await findMain('TR-101 marked empty.');
    expect(cardMessage('t1')).toHaveTextContent('TR-101 marked empty.');
    expect(cardMessage('t2')).toBeNull();
  });

  it("holds a departed card's place, saying where the trailer went, until the pointer leaves the section", async () => {
    const cloud = signedInCloud('admin');
    cloud.handlers.shipTrailer = () => {
      const trailer = cloud.collections.trailers!.find((t) => t.id === 't1')!;
      delete trailer.data.positionId;
      delete cloud.collections.yardPositions!.find((p) => p.id === 'p1')!.data.occupiedByTrailerId;
      cloud.collections.trailerAssignments!.find((a) => a.id === 'a1')!.data.shippedAt = new Date();
    };
    const { user } = await renderDashboard(cloud);
    await user.click(card('TR-101').getByRole('button', { name: 'Ship Out / Leave Yard' }));
    await findMain('TR-101 shipped out of the yard.');
    // TR-102 does not slide into TR-101's place, where the pointer is.
    expect(units(/^In Yard \/ Available/)).toEqual(['TR-101 (left this list)', 'TR-102']);
    const held = screen.getByRole('article', { name: 'TR-101 (left this list)' });
    expect(held).toHaveTextContent('TR-101Now under Left Yard / Shipped Out.TR-101 shipped out of the yard.');
    expect(within(held).queryByRole('button')).toBeNull();
    expect(units(/^Left Yard \/ Shipped Out/)).toEqual(['TR-101', 'TR-104']);
    // A touch pointer leaves after every tap; a mouse leaving the section lets the cards close up.
    const section = held.closest('.trailer-operations')!;
    fireEvent.pointerLeave(section, { pointerType: 'touch' });
    expect(units(/^In Yard \/ Available/)).toEqual(['TR-101 (left this list)', 'TR-102']);
    fireEvent.pointerLeave(section, { pointerType: 'mouse' });
    expect(units(/^In Yard \/ Available/)).toEqual(['TR-102']);
  });

  it('holds the place of a transferred card, which has left the yard, and forgets it with the yard', async () => {
    const cloud = signedInCloud('admin');
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    cloud.handlers.transferTrailer = () => {
      cloud.collections.trailers!.find((t) => t.id === 't2')!.data.yardId = 'S';
    };
    const { user } = await renderDashboard(cloud);
    await user.selectOptions(
      card('TR-102').getByRole('combobox', { name: 'Transfer to another yard' }),
      'South Yard',
    );
    await user.click(card('TR-102').getByRole('button', { name: 'Transfer Trailer' }));
    await findMain('TR-102 transferred. Select the destination yard to place it.');
    expect(screen.getByRole('article', { name: 'TR-102 (left this list)' })).toHaveTextContent(
      'No longer in this yard.',
    );
    await user.selectOptions(screen.getByRole('combobox', { name: 'Current yard' }), 'S');
    await user.selectOptions(screen.getByRole('combobox', { name: 'Current yard' }), 'N');
    await waitFor(() => expect(units(/^In Yard \/ Available/)).toEqual(['TR-101']));
  });

  it('keeps the room of the notes message, so "Notes saved." moves nothing below it', async () => {
    const cloud = signedInCloud('admin');
    cloud.handlers.updateTrailerNotes = () => undefined;
    const { user } = await renderDashboard(cloud);
    const notes = () =>
      card('TR-102').getByRole('textbox', { name: 'Trailer Notes for TR-102' }).closest('.notes-block')!;
    const lines = () =>
      [...notes().querySelectorAll('.status-line')].map((line) => [line.className, line.textContent]);
    expect(lines()).toEqual([['status-line status-line--reserved', '\u00a0']]);
    await user.type(card('TR-102').getByRole('textbox', { name: 'Trailer Notes for TR-102' }), 'x');
    await user.click(card('TR-102').getByRole('button', { name: 'Save Notes' }));
    await card('TR-102').findByText('Notes saved.');
    expect(lines()).toEqual([['status-line status-line--info', 'Notes saved.']]);
  });
});

describe('notes', () => {
  it('refuses notes over 5,000 characters instead of cutting them', async () => {
    const cloud = signedInCloud('admin');
    const { user } = await renderDashboard(cloud);
    const notes = card('TR-102').getByRole('textbox', { name: 'Trailer Notes for TR-102' });
    await user.click(notes);
    await user.paste('n'.repeat(5001));
    expect(notes).toHaveValue('n'.repeat(5001));
    expect(notes).toBeInvalid();
    expect(notes).toHaveAccessibleDescription('Notes must be at most 5000 characters long (now 5001).');
    expect(card('TR-102').getByRole('button', { name: 'Save Notes' })).toBeDisabled();
    await user.type(notes, '{Backspace}');
    expect(notes).toHaveAccessibleDescription('Notes: 5000 / 5000 characters');
    expect(card('TR-102').getByRole('button', { name: 'Save Notes' })).toBeEnabled();
  });

  it('shows Saved again when the text is changed back, and blocks nothing then', async () => {
    const { user } = await renderDashboard(signedInCloud('switcher_driver'));
    const notes = card('TR-104').getByRole('textbox', { name: 'Trailer Notes for TR-104' });
    await user.type(notes, '!');
    expect(card('TR-104').getByText('Unsaved changes')).toBeInTheDocument();
    expect(card('TR-104').getByRole('button', { name: 'Save Notes' })).toBeEnabled();
    await user.type(notes, '{Backspace}');
    expect(card('TR-104').getByText('Saved')).toBeInTheDocument();
    expect(card('TR-104').getByRole('button', { name: 'Save Notes' })).toBeDisabled();
    await user.selectOptions(screen.getByRole('combobox', { name: 'Current yard' }), 'S');
    expect(screen.queryByText('Save your unsaved trailer notes before changing yards.')).toBeNull();
  });

  it.each([
    ['the save is refused', 'refuse', 'Someone else saved notes for TR-104 first.', 'Seal 9921!'],
    ['the refresh after the save fails', 'refresh', 'Notes saved. Refresh to reload history.', 'Seal 9921!'],
  ])('when %s', async (_, fault, message, shown) => {
    const cloud = signedInCloud('admin');
    cloud.handlers.updateTrailerNotes = () => {
      if (fault === 'refuse') throw refusal('Someone else saved notes for TR-104 first.', 409);
      cloud.readHooks.trailers = () => {
        throw new Error('offline');
      };
    };
    const { user } = await renderDashboard(cloud);
    await user.type(card('TR-104').getByRole('textbox', { name: 'Trailer Notes for TR-104' }), '!');
    await user.click(card('TR-104').getByRole('button', { name: 'Save Notes' }));
    expect(await card('TR-104').findByText(message)).toBeInTheDocument();
    expect(card('TR-104').getByRole('textbox', { name: 'Trailer Notes for TR-104' })).toHaveValue(shown);
    // A refused save keeps the edit (still unsaved); a saved one does not.
    expect(card('TR-104').getByText(fault === 'refuse' ? 'Unsaved changes' : 'Saved')).toBeInTheDocument();
  });
});

describe('single-trailer operations', () => {
  it.each([
    [
      'TR-101',
      'Ship Out / Leave Yard',
      'shipTrailer',
      { trailerId: 't1' },
      'TR-101 shipped out of the yard.',
    ],
    [
      'TR-101',
      'End Assignment (Stay in Yard)',
      'returnTrailer',
      { trailerId: 't1' },
      'TR-101 returned / checked in.',
    ],
    ['TR-104', 'Return / Check In', 'returnTrailer', { trailerId: 't5' }, 'TR-104 returned / checked in.'],
    [
      'TR-101',
      'Mark Empty',
      'changeTrailerLoadStatus',
      { trailerId: 't1', loadStatus: 'empty' },
      'TR-101 marked empty.',
    ],
    [
      'TR-102',
      'Mark Loaded',
      'changeTrailerLoadStatus',
      { trailerId: 't2', loadStatus: 'loaded' },
      'TR-102 marked loaded.',
    ],
  ])('%s "%s" calls %s', async (unit, button, callable, request, message) => {
    const cloud = signedInCloud('admin');
    const { user } = await renderDashboard(cloud);
    cloud.journal.length = 0;
    await user.click(card(unit).getByRole('button', { name: button }));
    expect(await findMain(message)).toBeInTheDocument();
    expect(cloud.calls.at(-1)).toEqual({ name: callable, request });
    expect(cloud.journal.slice(0, 2)).toEqual([`call ${callable}`, 'query trailers']);
  });

  it.each([
    ['shipTrailer', 'Ship Out / Leave Yard', 'Unable to ship trailer.', false],
    ['changeTrailerLoadStatus', 'Mark Empty', 'Unable to update load status.', true],
  ])(
    'a failed %s shows its fallback and re-reads only where it should',
    async (callable, button, fallback, rereads) => {
      const cloud = signedInCloud('admin');
      cloud.handlers[callable as 'shipTrailer'] = () => {
        throw Object.assign(new Error('internal [0]'), { code: 'functions/internal' });
      };
      const { user } = await renderDashboard(cloud);
      cloud.journal.length = 0;
      await user.click(card('TR-101').getByRole('button', { name: button }));
      expect(await findMain(fallback)).toBeInTheDocument();
      await waitFor(() => expect(cloud.inFlight).toBe(0));
      expect(cloud.journal.includes('query trailers')).toBe(rereads);
    },
  );

  it('disables the busy card only, and the yard drop-down, while its call runs', async () => {
    const cloud = signedInCloud('admin');
    let release = () => {};
    cloud.handlers.shipTrailer = () => new Promise<void>((resolve) => (release = resolve));
    const { user } = await renderDashboard(cloud);
    await user.click(card('TR-101').getByRole('button', { name: 'Ship Out / Leave Yard' }));
    expect(card('TR-101').getByRole('button', { name: 'Mark Empty' })).toBeDisabled();
    expect(card('TR-102').getByRole('button', { name: 'Mark Empty' })).toBeEnabled();
    expect(screen.getByRole('combobox', { name: 'Current yard' })).toBeDisabled();
    release();
    await findMain('TR-101 shipped out of the yard.');
    expect(screen.getByRole('combobox', { name: 'Current yard' })).toBeEnabled();
  });
});

describe('transfers', () => {
  it('asks first; declining changes nothing and says nothing', async () => {
    const cloud = signedInCloud('switcher_driver');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const { user } = await renderDashboard(cloud);
    await user.selectOptions(
      card('TR-102').getByRole('combobox', { name: 'Transfer to another yard' }),
      'South Yard',
    );
    await user.click(card('TR-102').getByRole('button', { name: 'Transfer Trailer' }));
    expect(confirm).toHaveBeenCalledWith(
      'Transfer TR-102 to South Yard? It will arrive without a parking spot; customer and notes stay assigned.',
    );
    expect(cloud.calls.map((c) => c.name)).not.toContain('transferTrailer');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('transfers on confirmation and keeps the chosen destination', async () => {
    const cloud = signedInCloud('admin');
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    cloud.handlers.transferTrailer = () => {
      cloud.collections.trailers!.find((t) => t.id === 't2')!.data.yardId = 'S';
    };
    const { user } = await renderDashboard(cloud);
    await user.selectOptions(
      card('TR-102').getByRole('combobox', { name: 'Transfer to another yard' }),
      'South Yard',
    );
    await user.click(card('TR-102').getByRole('button', { name: 'Transfer Trailer' }));
    expect(
      await findMain('TR-102 transferred. Select the destination yard to place it.'),
    ).toBeInTheDocument();
    expect(cloud.calls.at(-1)).toEqual({
      name: 'transferTrailer',
      request: { trailerId: 't2', toYardId: 'S' },
    });
    await waitFor(() => expect(screen.queryByRole('article', { name: 'TR-102' })).toBeNull());
  });

  it('forgets a destination that has become the current yard', async () => {
    const cloud = signedInCloud('admin');
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    cloud.handlers.transferTrailer = () => {
      cloud.collections.trailers!.find((t) => t.id === 't2')!.data.yardId = 'S';
    };
    const { user } = await renderDashboard(cloud);
    await user.selectOptions(
      card('TR-102').getByRole('combobox', { name: 'Transfer to another yard' }),
      'South Yard',
    );
    await user.click(card('TR-102').getByRole('button', { name: 'Transfer Trailer' }));
    await waitFor(() => expect(screen.queryByRole('article', { name: 'TR-102' })).toBeNull());
    await user.selectOptions(screen.getByRole('combobox', { name: 'Current yard' }), 'S');
    // The cards follow the yard in a deferred render: wait for the South Yard's card to settle.
    await waitFor(() => {
      const destination = card('TR-102').getByRole('combobox', { name: 'Transfer to another yard' });
      expect(destination).toHaveValue('');
      expect([...(destination as HTMLSelectElement).options].map((o) => o.text)).toEqual([
        'Select destination yard',
        'North Yard',
      ]);
    });
    expect(card('TR-102').getByRole('button', { name: 'Transfer Trailer' })).toBeDisabled();
    // Back in North Yard, the other cards' choices are as they were left.
    await user.selectOptions(
      card('TR-201').getByRole('combobox', { name: 'Transfer to another yard' }),
      'North Yard',
    );
    await user.selectOptions(screen.getByRole('combobox', { name: 'Current yard' }), 'N');
    await user.selectOptions(screen.getByRole('combobox', { name: 'Current yard' }), 'S');
    await waitFor(() =>
      expect(card('TR-201').getByRole('combobox', { name: 'Transfer to another yard' })).toHaveValue(''),
    );
    expect(cloud.calls.filter((c) => c.name === 'transferTrailer')).toHaveLength(1);
  });

  it('refuses while the notes edit is unsaved', async () => {
    const cloud = signedInCloud('admin');
    const confirm = vi.spyOn(window, 'confirm');
    const { user } = await renderDashboard(cloud);
    await user.type(card('TR-102').getByRole('textbox', { name: 'Trailer Notes for TR-102' }), 'x');
    await user.selectOptions(
      card('TR-102').getByRole('combobox', { name: 'Transfer to another yard' }),
      'South Yard',
    );
    await user.click(card('TR-102').getByRole('button', { name: 'Transfer Trailer' }));
    expect(getMain('Save Notes before transferring this trailer.')).toBeInTheDocument();
    expect(confirm).not.toHaveBeenCalled();
  });
});
