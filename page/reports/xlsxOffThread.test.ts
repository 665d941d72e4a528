// The Excel workbook written through the worker path against the page's own
// writing: the same bytes for the same report at the same moment.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BuiltReport } from './reportModel';
import { loadXlsxWriter, reportWorkbook } from './xlsx';
import { answerWorkbookRequest, workbookBytes, type StartWorker } from './xlsxOffThread';

const report: BuiltReport = {
  type: 'events',
  title: 'Trailer Event History',
  scope: 'North Yard | Acme | 2025-03-01 through 2025-03-07',
  organizationLabel: 'Larkfield Freight',
  generated: new Date(2025, 2, 7, 16, 30),
  table: {
    headers: ['Date / Time', 'Event', 'Trailer', 'Yard', 'Customer', 'Driver', 'Recorded By'],
    rows: Array.from({ length: 300 }, (_, i) => [
      `03/0${1 + (i % 7)}/2025 08:${String(i % 60).padStart(2, '0')}`,
      i % 3 ? 'Moved' : 'Checked In',
      `TR-${1000 + i}`,
      i % 2 ? 'North Yard' : 'Łódź',
      i % 5 ? 'Acme' : '',
      i % 4 ? 'Dana "D" Lee\nnight shift' : '=cmd\u0001',
      i,
    ]),
  },
};

/** A stand-in worker that runs the worker's side in this thread, the request and answer cloned as postMessage does. */
function inProcessWorker(behave: 'answer' | 'fail to load' = 'answer'): {
  start: StartWorker;
  started: () => number;
} {
  let started = 0;
  const start: StartWorker = () => {
    started += 1;
    const worker = {
      onmessage: null as ((event: MessageEvent) => void) | null,
      onerror: null as ((event: ErrorEvent) => void) | null,
      terminate: vi.fn(),
      postMessage(request: BuiltReport) {
        if (behave === 'fail to load') {
          queueMicrotask(() =>
            worker.onerror?.({ message: 'script failed to load', preventDefault() {} } as ErrorEvent),
          );
          return;
        }
        void answerWorkbookRequest(structuredClone(request)).then((answer) =>
          worker.onmessage?.({ data: structuredClone(answer) } as MessageEvent),
        );
      },
    };
    return worker as unknown as Worker;
  };
  return { start, started: () => started };
}

describe('Excel workbook written off the page', () => {
  beforeEach(() => {
    // The workbook and its zip entries carry the moment of writing.
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 2, 7, 16, 31));
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['through the worker', 'answer', 1],
    ['by the page, when the worker does not start', 'fail to load', 1],
  ] as const)('%s: the same bytes as the page writing it itself', async (_name, behave, starts) => {
    const expected = await reportWorkbook(await loadXlsxWriter(), report);
    const worker = inProcessWorker(behave);
    const bytes = await workbookBytes(report, worker.start);
    expect(worker.started()).toBe(starts);
    expect(bytes.length).toBe(expected.length);
    expect(Buffer.from(bytes).equals(Buffer.from(expected))).toBe(true);
  });

  it('keeps the worker for the next export', async () => {
    const worker = inProcessWorker();
    const first = await workbookBytes(report, worker.start);
    const second = await workbookBytes(report, worker.start);
    expect(Buffer.from(second).equals(Buffer.from(first))).toBe(true);
    expect(worker.started()).toBe(1);
  });

  it('reports a failure inside the worker as the export failure, without writing it again', async () => {
    const worker = inProcessWorker();
    const broken = {
      ...report,
      table: { headers: report.table.headers, rows: null },
    } as unknown as BuiltReport;
    await expect(workbookBytes(broken, worker.start)).rejects.toThrow(/\S/);
    expect(worker.started()).toBe(1);
  });
});
