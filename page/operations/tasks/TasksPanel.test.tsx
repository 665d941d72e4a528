// The tasks panel in the dashboard over the fake cloud: the office requests
// a move (target picked on the map) and cancels a task; a switcher sees the
// queue in order, a blocked task says why, Start and Decline call the
// server, and a task arriving through the live feed is announced without
// disturbing a reason being typed.
import { screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeFeed } from '../../live/testing/fakeFeed';
import { stored, type FakeCloud } from '../testing/fakeCloud';
import { signedInCloud } from '../testing/fixture';
import { renderDashboard, settled } from '../testing/renderDashboard';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

const panel = () => within(screen.getByRole('region', { name: /Yard Tasks|My Tasks/ }));
const taskRow = (text: RegExp) => screen.getByText(text, { selector: '.task-sentence' }).closest('li')!;

function task(id: string, fields: Record<string, unknown> = {}) {
  return stored(id, {
    kind: 'move',
    trailerId: 't2',
    trailerUnitNumber: 'TR-102',
    yardId: 'N',
    toPositionId: 'p2',
    toPositionName: 'P-002',
    priority: 'normal',
    status: 'open',
    createdAt: new Date(Date.now() - 12 * 60_000),
    createdByName: 'Riley Ops',
    ...fields,
  });
}

function withTasks(role: string, tasks: ReturnType<typeof task>[]): FakeCloud {
  const cloud = signedInCloud(role);
  cloud.collections.yardTasks = tasks;
  cloud.collections.users!.push(
    stored('sw2', { role: 'switcher_driver', active: true, name: 'Sam Switcher' }),
  );
  return cloud;
}

describe('the office', () => {
  it('requests a move with the target picked on the map, and cancels an open task', async () => {
    const cloud = withTasks('system_owner', [
      task('k1', {
        trailerId: 't1',
        trailerUnitNumber: 'TR-101',
        toPositionId: 'p3',
        toPositionName: 'Dock 1',
      }),
    ]);
    cloud.handlers.createYardTask = () => {
      cloud.collections.yardTasks!.push(task('k2', { priority: 'urgent', toPositionId: 'p2' }));
      return { taskId: 'k2' };
    };
    const { user } = await renderDashboard(cloud);
    expect(panel().getByText('Open tasks (1)')).toBeInTheDocument();
    expect(panel().getByText('Move TR-101 to Dock 1.')).toBeInTheDocument();

    await user.click(panel().getByRole('button', { name: 'Request move' }));
    const form = within(screen.getByRole('form', { name: 'Request move' }));
    await user.selectOptions(form.getByRole('combobox', { name: 'Trailer' }), 'TR-102');
    await user.selectOptions(form.getByRole('combobox', { name: 'Priority' }), 'Urgent');
    await user.selectOptions(form.getByRole('combobox', { name: 'Switcher (optional)' }), 'Sam Switcher');
    await user.type(form.getByRole('textbox', { name: 'Note (optional)' }), '  Reefer  ');
    await user.click(form.getByRole('button', { name: 'Pick on map' }));
    // A press on the open spot P-002 on the map picks it.
    const spot = document.querySelector('[data-position-id="p2"]')!.parentElement!;
    await user.pointer({ keys: '[MouseLeft]', target: spot });
    expect((form.getByRole('combobox', { name: 'Target' }) as HTMLSelectElement).value).toBe('p2');
    await user.click(form.getByRole('button', { name: 'Send request' }));
    await settled(cloud);

    expect(cloud.calls.find((c) => c.name === 'createYardTask')?.request).toEqual({
      trailerId: 't2',
      kind: 'move',
      toPositionId: 'p2',
      priority: 'urgent',
      assignedToUserId: 'sw2',
      note: 'Reefer',
    });
    expect(await panel().findByText('Move requested for TR-102 to P-002.')).toBeInTheDocument();
    expect(panel().getByText('Open tasks (2)')).toBeInTheDocument();
    // Urgent first.
    expect(
      panel()
        .getAllByText(/^Move TR-10\d/, { selector: '.task-sentence' })
        .map((p) => p.textContent),
    ).toEqual(['Move TR-102 to P-002.', 'Move TR-101 to Dock 1.']);

    cloud.handlers.cancelYardTask = () => {
      cloud.collections.yardTasks!.find((t) => t.id === 'k1')!.data.status = 'cancelled';
      return { taskId: 'k1' };
    };
    await user.click(within(taskRow(/TR-101/)).getByRole('button', { name: 'Cancel task' }));
    expect(await panel().findByText('Task for TR-101 cancelled.')).toBeInTheDocument();
    expect(cloud.calls.find((c) => c.name === 'cancelYardTask')?.request).toEqual({ taskId: 'k1' });
  });

  it('opens the request from a trailer card; a spot that is taken is refused before sending', async () => {
    const cloud = withTasks('admin', []);
    const { user } = await renderDashboard(cloud);
    const card = within(screen.getByRole('article', { name: 'TR-102' }));
    await user.click(card.getByRole('button', { name: 'Request move' }));
    const form = within(screen.getByRole('form', { name: 'Request move' }));
    expect((form.getByRole('combobox', { name: 'Trailer' }) as HTMLSelectElement).value).toBe('t2');
    await user.click(form.getByRole('button', { name: 'Pick on map' }));
    await user.pointer({
      keys: '[MouseLeft]',
      target: document.querySelector('[data-position-id="p1"]')!.parentElement!,
    });
    expect(form.getByText('P-001 is taken. Choose an open spot.')).toBeInTheDocument();
    expect(form.getByRole('button', { name: 'Send request' })).toBeDisabled();
  });
});

describe('the switcher', () => {
  it('sees own started work first, then urgent before normal, oldest first; a taken target shows blocked', async () => {
    const cloud = withTasks('switcher_driver', [
      task('old', {
        trailerId: 't1',
        trailerUnitNumber: 'TR-101',
        toPositionId: 'p3',
        toPositionName: 'Dock 1',
        createdAt: new Date(Date.now() - 3 * 3_600_000),
      }),
      task('urgent', { priority: 'urgent', toPositionId: 'p1', toPositionName: 'P-001' }),
      task('other', { assignedToUserId: 'sw2', assignedToName: 'Sam Switcher', trailerUnitNumber: 'TR-900' }),
      task('south', { yardId: 'S', trailerUnitNumber: 'TR-201' }),
    ]);
    await renderDashboard(cloud);
    expect(panel().getByText('Queue (2)')).toBeInTheDocument();
    expect(
      panel()
        .getAllByText(/./, { selector: '.task-sentence' })
        .map((p) => p.textContent),
    ).toEqual(['Move TR-102 to P-001.', 'Move TR-101 to Dock 1.']);
    const urgent = within(taskRow(/TR-102 to P-001/));
    expect(urgent.getByText('Blocked: P-001 is taken by TR-101.')).toBeInTheDocument();
    expect(urgent.getByRole('button', { name: 'Start' })).toBeDisabled();
    expect(within(taskRow(/TR-101 to Dock 1/)).getByText(/waiting 3 h 0 min/)).toBeInTheDocument();
  });

  it('starts a task, then declines one with a reason; a refusal is shown and the queue read again', async () => {
    const cloud = withTasks('switcher_driver', [
      task('k1'),
      task('k2', {
        trailerId: 't1',
        trailerUnitNumber: 'TR-101',
        toPositionId: 'p3',
        toPositionName: 'Dock 1',
      }),
    ]);
    cloud.handlers.startYardTask = (request) => {
      const t = cloud.collections.yardTasks!.find((x) => x.id === request.taskId)!;
      Object.assign(t.data, { status: 'started', startedByUserId: 'u1', startedByName: 'Riley Ops' });
      return { taskId: t.id };
    };
    const { user } = await renderDashboard(cloud);
    await user.click(within(taskRow(/TR-102/)).getByRole('button', { name: 'Start' }));
    expect(await panel().findByText('Task started. Move TR-102 to P-002.')).toBeInTheDocument();
    expect(within(taskRow(/TR-102/)).getByText('Started')).toBeInTheDocument();
    // The started task's target is outlined on the map, with an arrow from the trailer.
    expect(document.querySelector('[data-position-id="p2"]')).toHaveClass('map-spot--task-target');

    const second = within(taskRow(/TR-101/));
    await user.click(second.getByRole('button', { name: 'Decline' }));
    expect(second.getByRole('button', { name: 'Decline task' })).toBeDisabled();
    await user.type(second.getByRole('textbox', { name: 'Why decline?' }), 'Tractor out of fuel');
    cloud.handlers.declineYardTask = () => {
      throw Object.assign(new Error('This task was cancelled. Refresh Trellik to see the queue.'), {
        code: 'functions/failed-precondition',
      });
    };
    await user.click(second.getByRole('button', { name: 'Decline task' }));
    expect(
      await panel().findByText('This task was cancelled. Refresh Trellik to see the queue.'),
    ).toBeInTheDocument();
    expect(cloud.calls.find((c) => c.name === 'declineYardTask')?.request).toEqual({
      taskId: 'k2',
      reason: 'Tractor out of fuel',
    });
    // What was typed stays after a refusal.
    expect(second.getByRole('textbox', { name: 'Why decline?' })).toHaveValue('Tractor out of fuel');
  });

  it('announces a task that arrives through the live feed, keeping a reason being typed', async () => {
    const cloud = withTasks('switcher_driver', [task('k1')]);
    const feed = fakeFeed();
    cloud.source.liveFeed = feed.source;
    // The feed says hello as soon as the page connects, as the server does.
    const connect = feed.source.fetch!;
    feed.source.fetch = async (input, init) => {
      const response = await connect(input, init);
      feed.send({ type: 'hello', seq: 1 });
      return response;
    };
    const { user } = await renderDashboard(cloud);
    const row = within(taskRow(/TR-102/));
    await user.click(row.getByRole('button', { name: 'Decline' }));
    await user.type(row.getByRole('textbox', { name: 'Why decline?' }), 'Half typed');

    cloud.collections.yardTasks!.push(
      task('k9', {
        priority: 'urgent',
        trailerId: 't1',
        trailerUnitNumber: 'TR-101',
        fromPositionName: 'P-001',
        toPositionId: 'p3',
        toPositionName: 'Dock 1',
      }),
    );
    feed.send({ type: 'change', seq: 2, changes: [{ collection: 'yardTasks', ids: ['k9'] }] });
    expect(
      await panel().findByText('New urgent task: Move TR-101 from P-001 to Dock 1.'),
    ).toBeInTheDocument();
    expect(panel().getByText('Queue (2)')).toBeInTheDocument();
    expect(within(taskRow(/TR-102/)).getByRole('textbox', { name: 'Why decline?' })).toHaveValue(
      'Half typed',
    );
  });
});

describe('other roles', () => {
  it('shows no tasks panel to a maker or a driver', async () => {
    for (const role of ['maker', 'driver']) {
      const cloud = withTasks(role, [task('k1')]);
      const { view } = await renderDashboard(cloud);
      expect(screen.queryByRole('region', { name: /Yard Tasks|My Tasks/ })).toBeNull();
      view.unmount();
    }
  });
});
