// Unsaved work outlives the dashboard in the same window: the access gate
// takes the dashboard down when the device session is refused and puts up a
// new one after the next entry.
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DashboardView } from '../DashboardView';
import { DataSourceContext } from '../dataSource';
import { fakeCloud, type FakeCloud } from '../testing/fakeCloud';
import { organization, signedInCloud } from '../testing/fixture';
import { settled } from '../testing/renderDashboard';
import { DraftStore } from './draftStore';
import { DraftsContext } from './useDraft';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

/** One showing of the dashboard over `cloud`, keeping drafts in `drafts`. */
async function showDashboard(cloud: FakeCloud, drafts: DraftStore) {
  const user = userEvent.setup();
  const view = render(
    <DataSourceContext.Provider value={cloud.source}>
      <DraftsContext.Provider value={drafts}>
        <DashboardView />
      </DraftsContext.Provider>
    </DataSourceContext.Provider>,
  );
  await screen.findByText('Yard Management Dashboard');
  await settled(cloud);
  return { user, view };
}

const card = (unit: string) => within(screen.getByRole('article', { name: unit }));
const notes = (unit: string) => card(unit).getByRole('textbox', { name: `Trailer Notes for ${unit}` });
const tab = (name: string) => screen.getByRole('tab', { name });

/** Types into every kind of form the dashboard has, without saving anything. */
async function typeEverywhere(user: ReturnType<typeof userEvent.setup>) {
  await user.type(notes('TR-102'), ' Dent on the left door');
  await user.selectOptions(card('TR-102').getByRole('combobox', { name: 'Customer' }), 'Globex');
  await user.selectOptions(card('TR-102').getByRole('combobox', { name: 'Driver' }), 'Dee Driver');
  await user.selectOptions(
    card('TR-101').getByRole('combobox', { name: 'Transfer to another yard' }),
    'South Yard',
  );
  await user.click(tab('Customers'));
  await user.type(screen.getByRole('textbox', { name: 'Customer name' }), 'Umbrella Haulage');
  await user.click(tab('Trailer List'));
  await user.clear(screen.getByLabelText(/^Trailer number/));
  await user.type(screen.getByLabelText(/^Trailer number/), 'TR-900');
}

describe('unsaved work when the dashboard is shown again in the same window', () => {
  it('comes back: notes edits, card choices and the add forms', async () => {
    const drafts = new DraftStore();
    const first = await showDashboard(signedInCloud('admin'), drafts);
    await typeEverywhere(first.user);
    first.view.unmount();

    const { user } = await showDashboard(signedInCloud('admin'), drafts);
    expect(notes('TR-102')).toHaveValue(' Dent on the left door');
    expect(card('TR-102').getByText('Unsaved changes')).toBeInTheDocument();
    expect(card('TR-102').getByRole('combobox', { name: 'Customer' })).toHaveDisplayValue('Globex');
    expect(card('TR-102').getByRole('combobox', { name: 'Driver' })).toHaveDisplayValue('Dee Driver');
    expect(card('TR-101').getByRole('combobox', { name: 'Transfer to another yard' })).toHaveDisplayValue(
      'South Yard',
    );
    await user.click(tab('Customers'));
    expect(screen.getByRole('textbox', { name: 'Customer name' })).toHaveValue('Umbrella Haulage');
    await user.click(tab('Trailer List'));
    expect(screen.getByLabelText(/^Trailer number/)).toHaveValue('TR-900');
  });

  it('is dropped once saved', async () => {
    const drafts = new DraftStore();
    const cloud = signedInCloud('admin');
    cloud.handlers.updateTrailerNotes = ({ trailerId, notes: text }) => {
      const trailer = cloud.collections.trailers!.find((t) => t.id === trailerId)!;
      trailer.data.notes = text;
    };
    const first = await showDashboard(cloud, drafts);
    await first.user.type(notes('TR-102'), 'Checked');
    await first.user.click(card('TR-102').getByRole('button', { name: 'Save Notes' }));
    await card('TR-102').findByText('Notes saved.');
    await first.user.click(tab('Customers'));
    await first.user.type(screen.getByRole('textbox', { name: 'Customer name' }), 'Umbrella Haulage');
    await first.user.click(screen.getByRole('button', { name: 'Add Customer' }));
    await screen.findByText('Umbrella Haulage added.');
    first.view.unmount();

    const { user } = await showDashboard(cloud, drafts);
    expect(notes('TR-102')).toHaveValue('Checked');
    expect(card('TR-102').getByText('Saved')).toBeInTheDocument();
    await user.click(tab('Customers'));
    expect(screen.getByRole('textbox', { name: 'Customer name' })).toHaveValue('');
  });

  it('keeps the yard that was current, so the choices made for its cards still apply', async () => {
    const drafts = new DraftStore();
    const first = await showDashboard(signedInCloud('admin'), drafts);
    await first.user.selectOptions(screen.getByRole('combobox', { name: 'Current yard' }), 'South Yard');
    // The cards follow the switch a render later.
    await screen.findByRole('article', { name: 'TR-201' });
    await first.user.selectOptions(
      card('TR-201').getByRole('combobox', { name: 'Move Trailer' }),
      'S-01 - parking - Current',
    );
    first.view.unmount();

    await showDashboard(signedInCloud('admin'), drafts);
    expect(screen.getByRole('combobox', { name: 'Current yard' })).toHaveDisplayValue('South Yard');
    await screen.findByRole('article', { name: 'TR-201' });
    expect(card('TR-201').getByRole('combobox', { name: 'Move Trailer' })).toHaveDisplayValue(
      'S-01 - parking - Current',
    );
  });

  it('is never shown to another account on the same window', async () => {
    const drafts = new DraftStore();
    const first = await showDashboard(signedInCloud('admin'), drafts);
    await typeEverywhere(first.user);
    first.view.unmount();

    const collections = organization('admin');
    collections.users!.push({ id: 'u2', data: { ...collections.users![0].data, email: 'u2@example.com' } });
    const { user } = await showDashboard(
      fakeCloud(collections, { uid: 'u2', email: 'u2@example.com' }),
      drafts,
    );
    expect(notes('TR-102')).toHaveValue('');
    expect(card('TR-102').getByRole('combobox', { name: 'Customer' })).toHaveDisplayValue('Select customer');
    await user.click(tab('Customers'));
    expect(screen.getByRole('textbox', { name: 'Customer name' })).toHaveValue('');
  });
});
