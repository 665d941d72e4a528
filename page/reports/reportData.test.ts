import { describe, expect, it } from 'vitest';
import { fakeCloud, ORG, stored } from '../operations/testing/fakeCloud';
import { Superseded } from '../shell/slices';
import { idOrder, loadReportData, PAGE_REPORT_LOAD } from './reportData';

describe('the activity log of the report snapshot', () => {
  it('is read a page at a time, and comes out whole, once each, in the order of a whole read', async () => {
    const count = 2 * 100 + 17;
    // Shuffled ids, many equal times and some records without a time, which pages put last.
    const events = Array.from({ length: count }, (_, i) => {
      const n = (i * 7919) % count;
      return stored(
        `e${String(n).padStart(6, '0')}`,
        n % 10 === 0 ? { action: 'NOTE' } : { occurredAt: new Date(2025, 0, 1 + (n % 40)) },
      );
    });
    const cloud = fakeCloud({ auditLogs: events, organizations: [stored(ORG, { name: 'Larkfield' })] });
    const sizes: number[] = [];
    const readPage = cloud.source.readActivityPage;
    cloud.source.readActivityPage = (organizationId, size, after) => {
      sizes.push(size);
      return readPage(organizationId, size, after);
    };
    const data = await loadReportData(cloud.source, ORG, { ...PAGE_REPORT_LOAD, activityPageSize: 100 });
    expect(data.events.map((event) => event.id)).toEqual(events.map((event) => event.id).sort());
    expect(Math.max(...sizes)).toBe(100);
  });

  it('stops reading pages once the load is superseded', async () => {
    const events = Array.from({ length: 250 }, (_, i) =>
      stored(`e${i}`, { occurredAt: new Date(2025, 0, 1, 0, i) }),
    );
    const cloud = fakeCloud({ auditLogs: events });
    let current = true;
    cloud.readHooks.auditLogs = () => void (current = false);
    const load = loadReportData(
      cloud.source,
      ORG,
      { ...PAGE_REPORT_LOAD, activityPageSize: 100 },
      () => current,
    );
    await expect(load).rejects.toBeInstanceOf(Superseded);
    expect(cloud.journal.filter((entry) => entry.startsWith('query auditLogs'))).toEqual(['query auditLogs']);
  });

  it('fails the load when a page fails', async () => {
    const cloud = fakeCloud({ auditLogs: [stored('e1', { occurredAt: new Date() })] });
    cloud.readHooks.auditLogs = () => {
      throw new Error('offline');
    };
    await expect(loadReportData(cloud.source, ORG)).rejects.toThrow('offline');
  });
});

describe('ids in the database’s order', () => {
  it.each([
    ['a', 'b', -1],
    ['b', 'a', 1],
    ['a', 'a', 0],
    ['a', 'ab', -1],
    ['Z', 'a', -1],
    // A character above U+FFFF comes after U+FF61 in UTF-8, though its first UTF-16 unit is smaller.
    ['x\u{1F69A}', 'x\uFF61', 1],
    ['\uFF61', '\u{1F69A}', -1],
    ['\u{1F69A}a', '\u{1F69A}b', -1],
  ])('%o against %o', (a, b, sign) => {
    expect(Math.sign(idOrder(a, b))).toBe(sign);
  });
});
