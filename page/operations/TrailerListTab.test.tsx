import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { refusal, stored } from './testing/fakeCloud';
import { signedInCloud } from './testing/fixture';
import { renderDashboard } from './testing/renderDashboard';
import { TRAILER_TYPES } from './trailerList';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const rows = () =>
  screen
    .queryAllByRole('row')
    .slice(1)
    .map((row) =>
      within(row)
        .getAllByRole('cell')
        .slice(0, 8)
        .map((cell) => cell.textContent),
    );
const units = () => rows().map((row) => row[0]);

async function trailerTab(role = 'admin') {
  const cloud = signedInCloud(role);
  cloud.handlers.createTrailer = (request) => {
    cloud.collections.trailers!.push(
      stored('new', { ...request, unitNumber: String(request.unitNumber).trim(), status: 'available' }),
    );
  };
  cloud.handlers.removeTrailer = ({ trailerId }) => {
    cloud.collections.trailers!.find((trailer) => trailer.id === trailerId)!.data.active = false;
  };
  const rendered = await renderDashboard(cloud, 'trailers');
  const field = (label: string) =>
    screen.getByLabelText(label === 'Trailer number' ? 'Trailer number (required)' : label);
  return { cloud, field, ...rendered };
}

describe('trailer list', () => {
  it("lists the current yard's trailers with their position, assignment customer and notes", async () => {
    await trailerTab();
    expect(screen.getByText('3 of 3 trailers')).toBeInTheDocument();
    expect(rows()).toEqual([
      ['TR-101', 'Loaded', 'P-001', 'Dry van', '2019', 'Wabash DuraPlate', 'Acme Freight', '-'],
      ['TR-102', 'Available', 'Unassigned', 'Reefer', '-', '-', '-', '-'],
      // Initech was removed, yet its assignment still names it.
      ['TR-104', 'Loaded', 'Unassigned', '-', '-', '-', 'Initech', 'Seal 9921'],
    ]);
  });

  it.each([
    ['unassigned', ['TR-102', 'TR-104'], '2 of 3 trailers'],
    ['ky-4471', ['TR-102'], '1 of 3 trailers'],
    ['seal', ['TR-104'], '1 of 3 trailers'],
    ['TR-201', [], '0 of 3 trailers'],
  ])('searching %j', async (search, expected, count) => {
    const { user } = await trailerTab();
    await user.type(screen.getByRole('searchbox', { name: 'Search trailers' }), search);
    expect(units()).toEqual(expected);
    expect(screen.getByText(count)).toBeInTheDocument();
    if (expected.length === 0) expect(screen.getByText('No trailers found')).toBeInTheDocument();
  });

  it('offers the fixed types, then the types of the yard once each', async () => {
    await trailerTab();
    const options = document.querySelectorAll('#trailer-type-options option');
    expect([...options].map((option) => option.getAttribute('value'))).toEqual([...TRAILER_TYPES, 'Reefer']);
  });
});

describe('adding a trailer', () => {
  it('sends the texts as typed with the current yard and names the trimmed number', async () => {
    const { user, cloud, field } = await trailerTab();
    await user.selectOptions(screen.getByRole('combobox', { name: 'Current yard' }), 'S');
    await waitFor(() => expect(screen.getByText('1 of 1 trailers')).toBeInTheDocument());
    await user.clear(field('Trailer number'));
    await user.type(field('Trailer number'), '  TR-300 ');
    await user.type(field('Type'), 'Flatbed');
    await user.type(field('Year'), '2024');
    cloud.journal.length = 0;
    await user.click(screen.getByRole('button', { name: 'Add Trailer' }));
    expect(await screen.findByText('TR-300 added as available without a location.')).toBeInTheDocument();
    expect(cloud.calls.at(-1)).toEqual({
      name: 'createTrailer',
      request: { unitNumber: '  TR-300 ', type: 'Flatbed', year: '2024', make: '', model: '', yardId: 'S' },
    });
    await waitFor(() => expect(units()).toEqual(['TR-201', 'TR-300']));
    expect(cloud.journal).toContain('query trailers');
    expect(field('Trailer number')).toHaveValue('TR-');
    expect(field('Year')).toHaveValue('');
  });

  it.each(['TR-', 'tr-   ', ' Tr- '])('refuses the bare prefix %j', async (unit) => {
    const { user, cloud, field } = await trailerTab();
    await user.clear(field('Trailer number'));
    await user.type(field('Trailer number'), unit);
    await user.click(screen.getByRole('button', { name: 'Add Trailer' }));
    expect(screen.getByText('Enter the trailer number after TR-.')).toBeInTheDocument();
    expect(cloud.calls.map((call) => call.name)).not.toContain('createTrailer');
  });

  it.each(['202', '20a4', '20211'])(
    'does not submit with the year %j, and says what a year looks like',
    async (year) => {
      const { user, cloud, field } = await trailerTab();
      await user.type(field('Trailer number'), '5');
      await user.type(field('Year'), year);
      // The form's own rule marks the field before any handler sees it; nothing typed is cut.
      expect(field('Year')).toHaveValue(year);
      expect(field('Year')).toBeInvalid();
      expect((field('Year') as HTMLInputElement).validationMessage).toBe(
        'Year: four digits, for example 2021.',
      );
      expect(field('Year')).toHaveAccessibleDescription('Year: four digits, for example 2021.');
      await user.click(screen.getByRole('button', { name: 'Add Trailer' }));
      expect(cloud.calls.map((call) => call.name)).not.toContain('createTrailer');
    },
  );

  it.each(['Trailer number', 'Type', 'Make', 'Model'])(
    'refuses an over-long %s and keeps it whole',
    async (label) => {
      const { user, cloud, field } = await trailerTab();
      if (label !== 'Trailer number') await user.type(field('Trailer number'), '5');
      const long = 'W'.repeat(label === 'Trailer number' ? 127 : 130);
      await user.click(field(label));
      await user.paste(long);
      const typed = label === 'Trailer number' ? `TR-${long}` : long;
      expect(field(label)).toHaveValue(typed);
      expect(field(label)).toBeInvalid();
      expect(field(label)).toHaveAccessibleDescription(
        `${label} must be at most 100 characters long (now 130).`,
      );
      await user.click(screen.getByRole('button', { name: 'Add Trailer' }));
      expect(cloud.calls.map((call) => call.name)).not.toContain('createTrailer');
      expect(field(label)).toHaveValue(typed);
    },
  );

  it('accepts a four-digit year in the form', async () => {
    const { user, field } = await trailerTab();
    await user.type(field('Year'), '2024');
    expect(field('Year')).toBeValid();
  });

  it('locks the yard drop-down and the form while adding', async () => {
    const { user, cloud, field } = await trailerTab();
    let release!: () => void;
    cloud.handlers.createTrailer = () => new Promise<void>((resolve) => (release = resolve));
    await user.type(field('Trailer number'), '7');
    await user.click(screen.getByRole('button', { name: 'Add Trailer' }));
    expect(await screen.findByRole('button', { name: 'Adding...' })).toBeDisabled();
    expect(field('Trailer number')).toBeDisabled();
    expect(screen.getByRole('combobox', { name: 'Current yard' })).toBeDisabled();
    release();
    await screen.findByText('TR-7 added as available without a location.');
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Current yard' })).toBeEnabled());
  });

  it.each([
    ['the call fails: the error text, the form kept', 'call', 'Unit number already in use', 'TR-9'],
    [
      'the refresh fails: the reload hint',
      'refresh',
      'TR-9 added. Refresh Trellik to load the updated list.',
      'TR-',
    ],
  ])('when %s', async (_, failing, message, formAfter) => {
    const { user, cloud, field } = await trailerTab();
    if (failing === 'call') {
      cloud.handlers.createTrailer = () => {
        throw refusal('Unit number already in use', 409);
      };
    } else {
      cloud.readHooks.trailerAssignments = () => {
        throw new Error('offline');
      };
    }
    await user.type(field('Trailer number'), '9');
    await user.click(screen.getByRole('button', { name: 'Add Trailer' }));
    expect(await screen.findByText(message)).toBeInTheDocument();
    expect(field('Trailer number')).toHaveValue(formAfter);
  });
});

describe('removing a trailer', () => {
  it('asks on one row at a time, then removes and says the history stays', async () => {
    const { user, cloud } = await trailerTab('maker');
    const removeButtons = () => screen.getAllByRole('button', { name: 'Remove' });
    await user.click(removeButtons()[0]);
    expect(screen.getByText(/^Remove TR-101\?/)).toBeInTheDocument();
    await user.click(removeButtons()[0]); // now TR-102's button: the confirmation moves
    expect(screen.queryByText(/^Remove TR-101\?/)).not.toBeInTheDocument();
    expect(
      screen.getByText(
        'Remove TR-102? Its location will clear and any assignment will close. History stays.',
      ),
    ).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Confirm Remove' }));
    expect(await screen.findByText('TR-102 removed. History retained.')).toBeInTheDocument();
    expect(cloud.calls.at(-1)).toEqual({ name: 'removeTrailer', request: { trailerId: 't2' } });
    await waitFor(() => expect(units()).toEqual(['TR-101', 'TR-104']));
  });

  it('keeps the confirmation open when the removal fails', async () => {
    const { user, cloud } = await trailerTab();
    cloud.handlers.removeTrailer = () => {
      throw new Error('');
    };
    await user.click(screen.getAllByRole('button', { name: 'Remove' })[1]);
    await user.click(screen.getByRole('button', { name: 'Confirm Remove' }));
    expect(await screen.findByText('Unable to remove trailer.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Confirm Remove' })).toBeEnabled();
    expect(units()).toEqual(['TR-101', 'TR-102', 'TR-104']);
  });
});

describe('a long trailer list', () => {
  /** Stands in for the browser's IntersectionObserver; `reveal` says the end of the list came into view. */
  function observedScrolling() {
    const observers = new Set<{ callback: IntersectionObserverCallback; element?: Element }>();
    class Observer {
      private entry: { callback: IntersectionObserverCallback; element?: Element };
      constructor(callback: IntersectionObserverCallback) {
        this.entry = { callback };
      }
      observe(element: Element) {
        this.entry.element = element;
        observers.add(this.entry);
      }
      disconnect() {
        observers.delete(this.entry);
      }
    }
    vi.stubGlobal('IntersectionObserver', Observer);
    return {
      reveal: () =>
        act(() => {
          for (const { callback, element } of [...observers]) {
            callback(
              [{ isIntersecting: true, target: element } as unknown as IntersectionObserverEntry],
              {} as IntersectionObserver,
            );
          }
        }),
    };
  }

  // Role queries are slow over hundreds of rows; counting the rows is enough here.
  const shownRowCount = () => document.querySelectorAll('table.data-table tbody tr').length;

  it('keeps the rows revealed by scrolling when the list is read again after a change', async () => {
    const scrolling = observedScrolling();
    const cloud = signedInCloud();
    for (let n = 0; n < 160; n += 1) {
      cloud.collections.trailers!.push(
        stored(`bulk${n}`, { unitNumber: `BK-${n}`, status: 'available', yardId: 'N' }),
      );
    }
    cloud.handlers.createTrailer = (request) => {
      cloud.collections.trailers!.push(stored('new', { ...request, status: 'available' }));
    };
    const { user } = await renderDashboard(cloud, 'trailers');
    expect(shownRowCount()).toBe(150);
    scrolling.reveal();
    expect(shownRowCount()).toBe(163);

    // One change event each, not a keystroke at a time: every keystroke draws the long list again.
    fireEvent.change(screen.getByLabelText('Trailer number (required)'), { target: { value: 'TR-900' } });
    await user.click(screen.getByText('Add Trailer', { selector: 'button' }));
    await screen.findByText('TR-900 added as available without a location.');
    await waitFor(() => expect(shownRowCount()).toBe(164));

    fireEvent.change(screen.getByPlaceholderText('Search trailer, status, position, customer, notes...'), {
      target: { value: 'BK-' },
    });
    expect(shownRowCount()).toBe(150);
    vi.unstubAllGlobals();
  }, 60_000);
});
