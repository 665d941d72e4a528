// Live re-reads in the dashboard over the fake cloud and a fake feed: what
// another person changed shows up, and work in progress on this screen stays.
import { screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DashboardSession } from '../operations/dashboardSession';
import { ORG, stored } from '../operations/testing/fakeCloud';
import { localTime, signedInCloud } from '../operations/testing/fixture';
import { renderDashboard, settled } from '../operations/testing/renderDashboard';
import { fakeFeed } from './testing/fakeFeed';

/** Today at noon: newer than every activity record of the fixture (today 11:30 at the latest), whatever the clock says. */
const newerThanTheFixture = () => localTime(0, 12);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

const card = (unit: string) => within(screen.getByRole('article', { name: unit }));
const queries = (journal: string[], name: string) =>
  journal.filter((entry) => entry === `query ${name}`).length;

/** A signed-in cloud with a fake feed; with `helloSeq`, the feed says hello as soon as the page connects, as the server does. */
function liveCloud(role = 'admin', helloSeq?: number) {
  const cloud = signedInCloud(role);
  const feed = fakeFeed();
  cloud.source.liveFeed = feed.source;
  const connect = feed.source.fetch!;
  if (helloSeq !== undefined) {
    feed.source.fetch = async (input, init) => {
      const response = await connect(input, init);
      feed.send({ type: 'hello', seq: helloSeq });
      return response;
    };
  }
  return { cloud, feed };
}

describe('a live dashboard', () => {
  it('shows others’ changes while a notes edit and an assignment form keep what the user entered', async () => {
    const { cloud, feed } = liveCloud('admin', 10);
    const { user } = await renderDashboard(cloud);
    expect(await screen.findByRole('status', { name: /^Live:/ })).toHaveTextContent('Live');

    const form = card('TR-102');
    const notes = form.getByRole('textbox', { name: 'Trailer Notes for TR-102' });
    await user.type(notes, 'Door sticks');
    await user.selectOptions(form.getByRole('combobox', { name: 'Customer' }), 'Globex');

    // Someone else: new notes on the same trailer, a new customer, an activity record.
    cloud.collections.trailers!.find((trailer) => trailer.id === 't2')!.data.notes = 'Checked by the gate';
    cloud.collections.customers!.push(stored('umbrella', { name: 'Umbrella Corp', active: true }));
    cloud.collections.auditLogs!.push(
      stored('l9', {
        action: 'CUSTOMER_ADDED',
        actorDisplayName: 'Gate Desk',
        customerName: 'Umbrella Corp',
        occurredAt: newerThanTheFixture(),
      }),
    );
    const before = [...cloud.journal];
    feed.send({
      type: 'change',
      seq: 11,
      changes: [
        { collection: 'trailers', ids: ['t2'] },
        { collection: 'customers', ids: ['umbrella'] },
      ],
    });
    feed.send({ type: 'change', seq: 12, changes: [{ collection: 'auditLogs', ids: ['l9'] }] });

    const customer = form.getByRole('combobox', { name: 'Customer' }) as HTMLSelectElement;
    await waitFor(() =>
      expect([...customer.options].map((option) => option.text)).toContain('Umbrella Corp'),
    );
    await settled(cloud);
    // One re-read per list for the burst, and only of the lists that changed.
    const reads = cloud.journal.slice(before.length);
    expect(reads.sort()).toEqual(['query auditLogs', 'query customers', 'query trailers']);

    expect(notes).toHaveValue('Door sticks');
    expect(form.getByText('Unsaved changes')).toBeInTheDocument();
    expect(customer).toHaveValue('globex');
    expect(screen.queryByText('Loading trailers...')).not.toBeInTheDocument();
  });

  it('reads "Offline" when the feed refuses the device, and the dashboard still works', async () => {
    const { cloud, feed } = liveCloud();
    feed.source.fetch = async () =>
      new Response('{"error":{"code":403,"status":"PERMISSION_DENIED"}}', { status: 403 });
    const { user } = await renderDashboard(cloud);
    expect(await screen.findByRole('status', { name: /^Offline:/ })).toHaveTextContent('Offline');
    await user.type(card('TR-102').getByRole('textbox', { name: 'Trailer Notes for TR-102' }), 'x');
    expect(card('TR-102').getByText('Unsaved changes')).toBeInTheDocument();
  });
});

describe('live re-reads in the session', () => {
  async function signedIn() {
    const { cloud, feed } = liveCloud('switcher_driver', 3);
    const session = new DashboardSession(cloud.source);
    session.start();
    await waitFor(() => expect(session.getState().loading).toBe(false));
    await settled(cloud);
    await waitFor(() => expect(session.getState().live).toBe('live'));
    return { cloud, feed, session };
  }

  it.each([
    ['before the sign-in reads start: they wait for it, and nothing is read twice', 0, 1],
    ['only after the reads had to start without it: every list is read again', 1_200, 2],
  ])('the feed’s hello arrives %s', async (_, helloAfterMs, trailerReads) => {
    const { cloud, feed } = liveCloud('switcher_driver');
    const session = new DashboardSession(cloud.source);
    session.start();
    await waitFor(() => expect(feed.requests).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, helloAfterMs));
    feed.send({ type: 'hello', seq: 3 });
    await waitFor(() => expect(session.getState().loading).toBe(false), { timeout: 3_000 });
    await new Promise((resolve) => setTimeout(resolve, 300));
    await settled(cloud);
    expect(queries(cloud.journal, 'trailers')).toBe(trailerReads);
    session.stop();
  });

  it('holds the map’s re-reads while a trailer is dragged and runs them once it is let go', async () => {
    const { cloud, feed, session } = await signedIn();
    const release = session.holdLiveReads();
    const trailerReads = queries(cloud.journal, 'trailers');
    cloud.collections.yardPositions!.push(stored('p4', { yardId: 'N', name: 'P-004', type: 'parking' }));
    feed.send({
      type: 'change',
      seq: 4,
      changes: [
        { collection: 'trailers', ids: ['t1'] },
        { collection: 'yardPositions', ids: ['p1', 'p4'] },
        { collection: 'customers', ids: ['acme'] },
      ],
    });
    await waitFor(() => expect(queries(cloud.journal, 'customers')).toBe(2));
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(queries(cloud.journal, 'trailers')).toBe(trailerReads);
    expect(session.getState().positions.map((position) => position.id)).not.toContain('p4');

    release();
    await waitFor(() => expect(session.getState().positions.map((position) => position.id)).toContain('p4'));
    expect(queries(cloud.journal, 'trailers')).toBe(trailerReads + 1);
    expect(session.getState().positionsLoading).toBe(false);
    session.stop();
  });

  it('removes a deleted activity record and adds new ones without a full read', async () => {
    const { cloud, feed, session } = await signedIn();
    cloud.collections.auditLogs = cloud.collections.auditLogs!.filter((log) => log.id !== 'l4');
    cloud.collections.auditLogs.push(
      stored('l9', {
        action: 'TRAILER_CREATED',
        trailerUnitNumber: 'TR-900',
        occurredAt: newerThanTheFixture(),
      }),
    );
    feed.send({ type: 'change', seq: 4, changes: [{ collection: 'auditLogs', ids: ['l4', 'l9'] }] });
    await waitFor(() =>
      expect(session.getState().activity.map((log) => log.id)).toEqual(['l9', 'l2', 'l1', 'l3']),
    );
    session.stop();
  });

  it('stops following on sign-out and follows the next account afresh', async () => {
    const { cloud, feed, session } = await signedIn();
    cloud.signIn(null);
    await waitFor(() => expect(session.getState().live).toBe('off'));
    cloud.signIn({ uid: 'u1', email: 'u1@example.com' });
    await waitFor(() => expect(feed.requests).toHaveLength(2));
    expect(feed.requests[1]).not.toContain('after=');
    expect(session.getState().profile?.organizationId).toBe(ORG);
    session.stop();
  });
});
