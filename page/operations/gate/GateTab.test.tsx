import { screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { fakeCloud, stored } from '../testing/fakeCloud';
import { ACCOUNT, organization } from '../testing/fixture';
import { renderDashboard } from '../testing/renderDashboard';

// The test organization, with TR-101's visit: it came in with seal S-1.
function gateCloud(role = 'admin') {
  const collections = organization(role);
  collections.yardVisits = [
    stored('v1', {
      trailerId: 't1',
      trailerUnitNumber: 'TR-101',
      yardId: 'N',
      arrivedAt: new Date(),
      arrivalKind: 'gate',
      carrierName: 'Blue Line',
      sealNumber: 'S-1',
      departedAt: null,
    }),
  ];
  return fakeCloud(collections, ACCOUNT);
}

describe('the Gate tab', () => {
  it('checks a trailer that left back in onto the suggested spot, with the keyboard alone', async () => {
    const cloud = gateCloud();
    const { user } = await renderDashboard(cloud, 'gate');
    const checkIn = within(screen.getByRole('form', { name: 'Check in a trailer' }));
    await user.clear(checkIn.getByLabelText('Trailer number'));
    await user.type(checkIn.getByLabelText('Trailer number'), 'tr-104');
    expect(checkIn.getByText('TR-104 left the yard; checking in returns it.')).toBeInTheDocument();
    // P-002 is the first open parking spot: the dock is not offered first.
    expect(checkIn.getByRole('combobox', { name: 'Spot' })).toHaveValue('p2');
    await user.type(checkIn.getByLabelText('Carrier'), 'Blue Line{Tab}Sam{Tab}KX-1{Tab}S-9{Tab}BOL-1{Enter}');
    await waitFor(() => expect(cloud.calls.map((call) => call.name)).toContain('checkInTrailer'));
    expect(cloud.calls.find((call) => call.name === 'checkInTrailer')?.request).toEqual({
      unitNumber: 'tr-104',
      yardId: 'N',
      carrierName: 'Blue Line',
      truckDriverName: 'Sam',
      tractorPlate: 'KX-1',
      sealNumber: 'S-9',
      reference: 'BOL-1',
      inspection: 'not_checked',
      inspectionNote: '',
      loadStatus: 'empty',
      positionId: 'p2',
    });
    expect(await screen.findByText('tr-104 checked in on P-002.')).toBeInTheDocument();
  });

  it('offers the door of a dock slot booked for the reference about now', async () => {
    const cloud = gateCloud();
    const soon = Date.now() + 10 * 60_000;
    cloud.collections.dockAppointments = [
      stored('slot1', {
        yardId: 'N',
        positionId: 'p3',
        positionName: 'Dock 1',
        startsAt: new Date(soon),
        endsAt: new Date(soon + 3_600_000),
        carrierName: 'Blue Line',
        reference: 'PO-77',
        status: 'booked',
        direction: 'inbound',
      }),
    ];
    const { user } = await renderDashboard(cloud, 'gate');
    const checkIn = within(screen.getByRole('form', { name: 'Check in a trailer' }));
    const spot = checkIn.getByRole('combobox', { name: 'Spot' });
    expect(spot).toHaveValue('p2');
    await user.type(checkIn.getByLabelText('Reference'), 'po-77');
    await waitFor(() => expect(spot).toHaveValue('p3'));
    expect(
      within(spot).getByRole('option', { name: 'Dock 1 (suggested: its dock slot)' }),
    ).toBeInTheDocument();
  });

  it('adds a new trailer only when asked, and refuses a trailer already in the yard', async () => {
    const cloud = gateCloud();
    const { user } = await renderDashboard(cloud, 'gate');
    const checkIn = within(screen.getByRole('form', { name: 'Check in a trailer' }));
    const unit = checkIn.getByLabelText('Trailer number');
    await user.type(checkIn.getByLabelText('Carrier'), 'Blue Line');
    await user.clear(unit);
    await user.type(unit, 'TR-101{Enter}');
    expect(
      await screen.findByText('Trailer number: TR-101 is already in the yard. Check it out first.'),
    ).toBeInTheDocument();
    await user.clear(unit);
    await user.type(unit, 'TR-900{Enter}');
    expect(
      await screen.findByText(/Trailer number: no trailer numbered TR-900 has left a yard/),
    ).toBeInTheDocument();
    expect(cloud.calls.some((call) => call.name === 'checkInTrailer')).toBe(false);
    await user.click(checkIn.getByLabelText('Add as a new trailer'));
    await user.type(unit, '{Enter}');
    await waitFor(() =>
      expect(cloud.calls.find((call) => call.name === 'checkInTrailer')?.request).toMatchObject({
        unitNumber: 'TR-900',
        newTrailer: true,
      }),
    );
  });

  it('shows the arrival seal and asks before checking out with another one', async () => {
    const cloud = gateCloud();
    const { user } = await renderDashboard(cloud, 'gate');
    const checkOut = within(screen.getByRole('form', { name: 'Check out a trailer' }));
    await user.selectOptions(checkOut.getByRole('combobox', { name: 'Trailer' }), 'TR-101');
    expect(checkOut.getByLabelText('Arrival seal')).toHaveTextContent('S-1');
    await user.type(checkOut.getByLabelText('Carrier'), 'Red Road');
    await user.type(checkOut.getByLabelText('Departure seal'), 'S-2{Enter}');
    const confirm = await checkOut.findByRole('alertdialog', { name: 'Confirm the seal' });
    expect(confirm).toHaveTextContent('The departure seal S-2 differs from the arrival seal S-1.');
    expect(cloud.calls.some((call) => call.name === 'checkOutTrailer')).toBe(false);
    await user.click(within(confirm).getByRole('button', { name: 'Confirm Seal and Check Out' }));
    await waitFor(() =>
      expect(cloud.calls.find((call) => call.name === 'checkOutTrailer')?.request).toEqual({
        trailerId: 't1',
        carrierName: 'Red Road',
        truckDriverName: '',
        tractorPlate: '',
        sealNumber: 'S-2',
        sealMismatchConfirmed: true,
      }),
    );
  });

  it("lists today's arrivals of the yard in the gate log, and the trailer card and list say when it arrived", async () => {
    const { user } = await renderDashboard(gateCloud(), 'gate');
    const log = screen.getByRole('table');
    expect(within(log).getAllByRole('row')).toHaveLength(2);
    expect(within(log).getByText('TR-101')).toBeInTheDocument();
    expect(within(log).getByText('Blue Line')).toBeInTheDocument();
    await user.click(screen.getByRole('tab', { name: 'Yard' }));
    expect(
      within(screen.getByRole('article', { name: 'TR-101' })).getByText(/^Arrived .* with Blue Line$/),
    ).toBeInTheDocument();
    await user.click(screen.getByRole('tab', { name: 'Trailer List' }));
    expect(within(screen.getByRole('table')).getByText(/^Arrived .* with Blue Line$/)).toBeInTheDocument();
  });
});
