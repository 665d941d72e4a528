// An Excel workbook of thousands of rows takes a few hundred milliseconds to
// write, so it is written in a worker of its own and the page stays
// responsive meanwhile. Where no worker can be started (the worker script
// fails to load, or there is no Worker at all), the page writes it itself,
// as before.
import type { BuiltReport } from './reportModel';
import { loadXlsxWriter, reportWorkbook } from './xlsx';

export type WorkbookAnswer = { bytes: Uint8Array } | { failure: string };

/** The worker's side: the bytes of the workbook of a report, or why there are none. */
export async function answerWorkbookRequest(report: BuiltReport): Promise<WorkbookAnswer> {
  try {
    return { bytes: await reportWorkbook(await loadXlsxWriter(), report) };
  } catch (failure) {
    return { failure: failure instanceof Error ? failure.message : String(failure) };
  }
}

/** The worker could not be started; the page writes the workbook instead. */
class WorkerUnavailable extends Error {}

export type StartWorker = () => Worker;

const startXlsxWorker: StartWorker = () =>
  new Worker(new URL('./xlsxWorker.ts', import.meta.url), { type: 'module' });

// A worker loads the writer once; it is kept a minute after an export, so
// that the next one does not load the writer again.
const KEEP_IDLE_MS = 60_000;
let idle: { worker: Worker; start: StartWorker; timer: ReturnType<typeof setTimeout> } | undefined;

function takeWorker(start: StartWorker): Worker {
  if (idle?.start === start) {
    clearTimeout(idle.timer);
    const { worker } = idle;
    idle = undefined;
    return worker;
  }
  return start();
}

function keepWorker(worker: Worker, start: StartWorker): void {
  // One is kept at most: the latest.
  if (idle) {
    clearTimeout(idle.timer);
    idle.worker.terminate();
  }
  const timer = setTimeout(() => {
    if (idle?.worker === worker) idle = undefined;
    worker.terminate();
  }, KEEP_IDLE_MS);
  idle = { worker, start, timer };
}

/** The workbook written by a worker (the one kept from the last export, else a new one). */
export function workbookInWorker(
  report: BuiltReport,
  start: StartWorker = startXlsxWorker,
): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    let worker: Worker;
    try {
      worker = takeWorker(start);
    } catch (failure) {
      reject(new WorkerUnavailable(String(failure)));
      return;
    }
    worker.onmessage = (event: MessageEvent<WorkbookAnswer>) => {
      keepWorker(worker, start);
      if ('bytes' in event.data) resolve(event.data.bytes);
      else reject(new Error(event.data.failure));
    };
    // An error event before any answer: the script did not load or start.
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      reject(new WorkerUnavailable(event.message || 'the Excel worker did not start'));
    };
    worker.postMessage(report);
  });
}

/** The workbook's bytes, written in a worker where one can run. */
export async function workbookBytes(report: BuiltReport, start?: StartWorker): Promise<Uint8Array> {
  if (typeof Worker !== 'undefined' || start) {
    try {
      return await workbookInWorker(report, start);
    } catch (failure) {
      if (!(failure instanceof WorkerUnavailable)) throw failure;
    }
  }
  const excel = await loadXlsxWriter();
  // A large workbook takes a while: let "Exporting…" show before the work starts.
  await new Promise((done) => setTimeout(done, 0));
  return reportWorkbook(excel, report);
}
