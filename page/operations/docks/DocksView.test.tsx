import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { refusal, stored } from '../testing/fakeCloud';
import { localTime, signedInCloud } from '../testing/fixture';
import { renderDashboard, settled } from '../testing/renderDashboard';
import { PX_PER_HOUR } from './DocksView';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  localStorage.clear();
});

// Dock 1 (p3) of North Yard with a slot tomorrow 10:00–11:00; a second dock.
function cloudWithSlots(role = 'admin') {
  const cloud = signedInCloud(role);
  cloud.collections.yardPositions!.push(stored('p4', { yardId: 'N', name: 'Dock 2', type: 'dock' }));
  cloud.collections.dockAppointments = [
    stored('slot1', {
      yardId: 'N',
      positionId: 'p3',
      startsAt: localTime(1, 10),
      endsAt: localTime(1, 11),
      carrierName: 'Blue Line',
      reference: 'PO-77',
      status: 'booked',
      direction: 'inbound',
    }),
    stored('other', {
      yardId: 'S',
      positionId: 's1',
      startsAt: localTime(1, 10),
      endsAt: localTime(1, 11),
      carrierName: 'South Co',
      reference: 'X',
      status: 'booked',
    }),
  ];
  return cloud;
}

async function showTomorrow(user: Awaited<ReturnType<typeof renderDashboard>>['user']) {
  await user.click(screen.getByRole('button', { name: 'Next day' }));
}

describe('the Docks view', () => {
  it('draws the yard’s doors and the day’s slots with carrier, reference and status', async () => {
    const { user } = await renderDashboard(cloudWithSlots(), 'docks');
    const schedule = screen.getByRole('region', { name: 'Dock schedule' });
    expect(within(schedule).getByText('Dock 1')).toBeTruthy();
    expect(within(schedule).getByText('Dock 2')).toBeTruthy();
    expect(within(schedule).queryByText('Blue Line')).toBeNull();
    await showTomorrow(user);
    const slot = within(schedule).getByRole('button', {
      name: /Dock 1, 10:00 to 11:00, Blue Line, PO-77, Booked/,
    });
    expect(slot.style.left).toBe(`${10 * PX_PER_HOUR}px`);
    expect(slot.style.width).toBe(`${PX_PER_HOUR}px`);
    expect(within(schedule).queryByText('South Co')).toBeNull();
  });

  it('books by the form and re-reads the schedule', async () => {
    const cloud = cloudWithSlots();
    cloud.handlers.bookDockSlot = () => ({ slotId: 'new' });
    const { user } = await renderDashboard(cloud, 'docks');
    await showTomorrow(user);
    const form = screen.getByRole('form', { name: 'Book a slot' });
    await user.selectOptions(within(form).getByLabelText('Door'), 'Dock 2');
    fireEvent.change(within(form).getByLabelText('Start'), { target: { value: '10:30' } });
    fireEvent.change(within(form).getByLabelText('End'), { target: { value: '11:15' } });
    await user.type(within(form).getByLabelText('Carrier'), 'Acme Freight');
    await user.type(within(form).getByLabelText('Reference'), 'BOL-1');
    await user.click(within(form).getByRole('button', { name: 'Book Slot' }));
    await settled(cloud);
    expect(cloud.calls.at(-1)).toEqual({
      name: 'bookDockSlot',
      request: {
        positionId: 'p4',
        startsAt: localTime(1, 10, 30).getTime(),
        endsAt: localTime(1, 11, 15).getTime(),
        direction: 'inbound',
        carrierName: 'Acme Freight',
        reference: 'BOL-1',
      },
    });
    expect(await screen.findByText('Slot booked on Dock 2, 10:30–11:15.')).toBeTruthy();
    expect(cloud.journal.filter((entry) => entry === 'query dockAppointments').length).toBeGreaterThan(1);
  });

  it('refuses an overlapping booking before asking the server, and shows the server’s refusal', async () => {
    const cloud = cloudWithSlots();
    cloud.handlers.bookDockSlot = () => {
      throw refusal('Dock 2 is already booked then (Red). Choose another time or door.', 409);
    };
    const { user } = await renderDashboard(cloud, 'docks');
    await showTomorrow(user);
    const form = screen.getByRole('form', { name: 'Book a slot' });
    fireEvent.change(within(form).getByLabelText('Start'), { target: { value: '10:45' } });
    fireEvent.change(within(form).getByLabelText('End'), { target: { value: '12:00' } });
    await user.type(within(form).getByLabelText('Carrier'), 'Acme');
    await user.type(within(form).getByLabelText('Reference'), 'R');
    expect(within(form).getByRole('note').textContent).toBe('Dock 1 is already booked then (Blue Line).');
    await user.click(within(form).getByRole('button', { name: 'Book Slot' }));
    expect(cloud.calls.filter((c) => c.name === 'bookDockSlot')).toEqual([]);
    await user.selectOptions(within(form).getByLabelText('Door'), 'Dock 2');
    await user.click(within(form).getByRole('button', { name: 'Book Slot' }));
    expect(
      await screen.findByText('Dock 2 is already booked then (Red). Choose another time or door.'),
    ).toBeTruthy();
  });

  it('moves, cancels and marks a late slot as a no-show from the keyboard', async () => {
    const cloud = cloudWithSlots();
    cloud.collections.dockAppointments!.push(
      stored('late', {
        yardId: 'N',
        positionId: 'p4',
        startsAt: new Date(Date.now() - 3 * 3600_000),
        endsAt: new Date(Date.now() + 3600_000),
        carrierName: 'Slow Haul',
        reference: 'L-1',
        status: 'booked',
      }),
    );
    const { user } = await renderDashboard(cloud, 'docks');
    const late = await screen.findByRole('button', { name: /Slow Haul, L-1, Late/ });
    late.focus();
    await user.keyboard('{Enter}');
    await user.click(screen.getByRole('button', { name: 'Mark No-Show' }));
    await settled(cloud);
    expect(cloud.calls.at(-1)).toEqual({ name: 'markDockSlotNoShow', request: { slotId: 'late' } });

    await showTomorrow(user);
    screen.getByRole('button', { name: /Blue Line/ }).focus();
    await user.keyboard('{Enter}');
    const form = screen.getByRole('form', { name: 'Move slot' });
    await user.selectOptions(within(form).getByLabelText('Door'), 'Dock 2');
    fireEvent.change(within(form).getByLabelText('Start'), { target: { value: '13:00' } });
    fireEvent.change(within(form).getByLabelText('End'), { target: { value: '14:00' } });
    await user.click(within(form).getByRole('button', { name: 'Move Slot' }));
    await settled(cloud);
    expect(cloud.calls.at(-1)).toEqual({
      name: 'changeDockSlot',
      request: {
        slotId: 'slot1',
        positionId: 'p4',
        startsAt: localTime(1, 13).getTime(),
        endsAt: localTime(1, 14).getTime(),
      },
    });
    await user.click(screen.getByRole('button', { name: 'Cancel Slot' }));
    await settled(cloud);
    expect(cloud.calls.at(-1)).toEqual({ name: 'cancelDockSlot', request: { slotId: 'slot1' } });
  });

  it('shows a switcher the schedule without booking controls; a click shows a slot’s details', async () => {
    const { user } = await renderDashboard(cloudWithSlots('switcher_driver'), 'docks');
    expect(screen.getByRole('region', { name: 'Dock schedule' })).toBeTruthy();
    expect(screen.queryByRole('form', { name: 'Book a slot' })).toBeNull();
    await showTomorrow(user);
    await user.click(screen.getByRole('button', { name: /Blue Line/ }));
    const details = screen.getByLabelText('Selected slot');
    expect(details.textContent).toMatch(/^Blue Line · PO-77 · Dock 1, 10:00–11:00 · Inbound · Booked/);
    expect(within(details).queryByRole('button', { name: 'Cancel Slot' })).toBeNull();
  });
});
