// The Reports tab: loads a snapshot of the organization's records, builds the
// chosen report from it on every filter change (no cloud call), shows it as
// the report paper, and offers it as CSV, as an Excel workbook and in print.
//
// A large snapshot takes a while to prepare, so it is prepared a slice at a
// time with turns for the page between them ("Building report…").
//
// Invariant: a load that the view has outlived, or that a later refresh has
// superseded, is dropped (the load generation counter), and so is its
// preparation, at its next slice; exports read the report as built for the
// screen at the moment of the click.
import { lazy, memo, Suspense, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { useDataSource } from '../operations/dataSource';
import type { UserProfile } from '../operations/records';
import { capabilities } from '../operations/roles';
import { failureMessage, logFailure } from '../shell/errorText';
import { isInstalledApp } from '../shell/installedApp';
import { CSV_MEDIA_TYPE, reportCsv } from './csv';
import { downloadFile } from './download';
import { loadReportData } from './reportData';
import {
  buildReport,
  deviceTimeZone,
  doorsNote,
  eventsNote,
  hasDateRange,
  initialRange,
  organizationLine,
  dwellNote,
  prepareReportsInSlices,
  rangeInvalid,
  REPORT_TITLES,
  REPORT_TYPES,
  reportFileBaseName,
  UNKNOWN_YARD,
  withReportType,
  type PreparedReports,
  type ReportFilters,
  type ReportTable as Table,
  type ReportType,
} from './reportModel';
import { ReportLoadContext } from './reportLoadContext';
import { onSavedFile, savedText, savingText } from './savedFiles';
import { XLSX_MEDIA_TYPE } from './xlsx';
import { workbookBytes } from './xlsxOffThread';
import { text } from '../operations/records';
import { useRevealLimit } from '../operations/useRevealLimit';
import { DoorUtilisationChart } from '../operations/docks/DoorUtilisationChart';
import './reports.css';

// The charting library is its own chunk, loaded with the first report that draws a chart.
const ReportBarChart = lazy(() => import('./ReportBarChart'));

export const LOAD_FAILED = 'Unable to load reports. Try Refresh Report.';
export const RANGE_INVALID = 'From must be on or before Through.';
export const NO_RECORDS = 'No records match these filters.';
export const PREPARING_PRINT = 'Preparing print…';
export const LOADING_REPORT = 'Loading report…';
export const BUILDING_REPORT = 'Building report…';
export const PRINT_HELP =
  'Print opens your browser’s print dialog. Choose Save as PDF to create a file; enable headers and footers for page numbers.';
export const EVENTS_HELP =
  'Includes recorded check-ins/returns and shipments. Historical events without a yard appear under “Yard not recorded”; they are excluded when a specific yard is selected. Dates use this device’s time zone.';

/** The reports view, for `admin` and `system_owner` only; nothing is shown or loaded for anyone else. */
export function ReportsView({ profile }: { profile: UserProfile | null }) {
  if (!profile || !capabilities(profile.role).isManager) return null;
  return <Reports organizationId={profile.organizationId} />;
}

function Reports({ organizationId }: { organizationId: string }) {
  const source = useDataSource();
  const loadOptions = useContext(ReportLoadContext);
  const [filters, setFilters] = useState<ReportFilters>(() => ({
    type: 'inventory',
    yard: '',
    customer: '',
    ...initialRange(new Date()),
  }));
  const [prepared, setPrepared] = useState<PreparedReports | null>(null);
  const data = prepared?.data ?? null;
  const [loading, setLoading] = useState(true);
  // Loading, with the records read and the snapshot being prepared.
  const [building, setBuilding] = useState(false);
  const [alert, setAlert] = useState('');
  const [exporting, setExporting] = useState(false);
  const [printAll, setPrintAll] = useState(false);
  const [preparingPrint, setPreparingPrint] = useState(false);
  // The line beside the export buttons: where the last file went.
  const [saveNote, setSaveNote] = useState<{ text: string; failed: boolean } | null>(null);
  const savingNames = useRef(new Set<string>());
  const generation = useRef(0);

  const load = useCallback(async () => {
    const mine = ++generation.current;
    const current = () => mine === generation.current;
    setLoading(true);
    setBuilding(false);
    setPrepared(null);
    setAlert('');
    if (!organizationId) {
      setLoading(false);
      return;
    }
    try {
      const loaded = await loadReportData(source, organizationId, loadOptions, current);
      if (!current()) return;
      setBuilding(true);
      const ready = await prepareReportsInSlices(loaded, loadOptions.slices, current);
      if (!current()) return;
      setPrepared(ready);
    } catch (failure) {
      // A superseded load or preparation stops here too.
      if (!current()) return;
      logFailure('Loading reports', failure);
      setAlert(LOAD_FAILED);
    }
    setBuilding(false);
    setLoading(false);
  }, [source, organizationId, loadOptions]);

  useEffect(() => {
    void load();
    // A view that goes away drops its load.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, not an element: the latest count is the one to move on
    return () => void ++generation.current;
  }, [load]);

  const invalid = rangeInvalid(filters);
  const report = useMemo(
    () => (prepared && !invalid ? buildReport(prepared, filters) : null),
    [prepared, filters, invalid],
  );
  const canExport = !loading && report !== null && !exporting;

  // Every row must be in the document when the print dialog takes its copy.
  useEffect(() => {
    const reveal = () => flushSync(() => setPrintAll(true));
    const settle = () => {
      setPrintAll(false);
      setPreparingPrint(false);
      document.title = 'Trellik';
    };
    window.addEventListener('beforeprint', reveal);
    window.addEventListener('afterprint', settle);
    return () => {
      window.removeEventListener('beforeprint', reveal);
      window.removeEventListener('afterprint', settle);
    };
  }, []);

  useEffect(
    () =>
      onSavedFile((file) => {
        if (!savingNames.current.delete(file.requestedName)) return;
        setSaveNote({ text: savedText(file), failed: !file.saved });
      }),
    [],
  );

  // The desktop program says where the file went; a browser shows its own downloads.
  function offer(name: string, content: BlobPart, type: string) {
    downloadFile(name, content, type);
    if (!isInstalledApp()) return;
    savingNames.current.add(name);
    setSaveNote({ text: savingText(name), failed: false });
  }

  function print() {
    if (!report) return;
    // The report as it is now is what prints: every row in the document, and
    // the title names the file that "Save as PDF" suggests.
    flushSync(() => {
      setPrintAll(true);
      setPreparingPrint(true);
    });
    document.title = reportFileBaseName(report.type, report.generated);
    // Let "Preparing print…" show before the dialog takes over.
    requestAnimationFrame(() =>
      setTimeout(() => {
        window.print();
        // Browsers return from print() once the dialog has closed; the
        // desktop program answers with afterprint.
        if (!isInstalledApp()) {
          setPreparingPrint(false);
          document.title = 'Trellik';
        }
      }, 0),
    );
  }

  function exportCsv() {
    if (!report) return;
    offer(
      `${reportFileBaseName(report.type, report.generated)}.csv`,
      reportCsv(report.table),
      CSV_MEDIA_TYPE,
    );
  }

  async function exportExcel() {
    if (!report || exporting) return;
    setExporting(true);
    setAlert('');
    try {
      const bytes = await workbookBytes(report);
      offer(`${reportFileBaseName(report.type, report.generated)}.xlsx`, bytes as BlobPart, XLSX_MEDIA_TYPE);
    } catch (failure) {
      logFailure('Excel export', failure);
      setAlert(`Excel export failed: ${failureMessage(failure) || 'Please try again.'}`);
    } finally {
      setExporting(false);
    }
  }

  const events = filters.type === 'events';
  const dated = hasDateRange(filters.type);
  const doors = filters.type === 'doors';
  // The door and switcher reports are not about customers.
  const byCustomer = !doors && filters.type !== 'tasks';
  return (
    <section className="dash-panel reports-view">
      <div className="report-controls">
        <div className="section-heading">
          <h2>Company Reports</h2>
        </div>
        <div className="form-row">
          <label className="field">
            <span className="field-label">Report</span>
            <select
              aria-label="Report"
              value={filters.type}
              onChange={(event) => setFilters((now) => withReportType(now, event.target.value as ReportType))}
            >
              {REPORT_TYPES.map((type) => (
                <option key={type} value={type}>
                  {REPORT_TITLES[type]}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span className="field-label">Yard</span>
            <select
              aria-label="Yard"
              value={filters.yard}
              onChange={(event) => setFilters((now) => ({ ...now, yard: event.target.value }))}
            >
              <option value="">All company yards</option>
              {data?.yards.map((yard) => (
                <option key={yard.id} value={yard.id}>
                  {text(yard.data.name) || yard.id}
                </option>
              ))}
              {events && <option value={UNKNOWN_YARD}>Yard not recorded</option>}
            </select>
          </label>
          {byCustomer && (
            <label className="field">
              <span className="field-label">Customer</span>
              <select
                aria-label="Customer"
                value={filters.customer}
                onChange={(event) => setFilters((now) => ({ ...now, customer: event.target.value }))}
              >
                <option value="">All customers</option>
                {data?.customers.map((customer) => (
                  <option key={customer.id} value={customer.id}>
                    {text(customer.data.name)}
                  </option>
                ))}
              </select>
            </label>
          )}
          {dated && (
            <>
              <label className="field">
                <span className="field-label">From</span>
                <input
                  aria-label="From"
                  type="date"
                  value={filters.from}
                  onChange={(event) => setFilters((now) => ({ ...now, from: event.target.value }))}
                />
              </label>
              <label className="field">
                <span className="field-label">Through</span>
                <input
                  aria-label="Through"
                  type="date"
                  value={filters.through}
                  onChange={(event) => setFilters((now) => ({ ...now, through: event.target.value }))}
                />
              </label>
            </>
          )}
        </div>
        <div className="report-actions">
          <button
            type="button"
            className="button button--ghost"
            disabled={loading || exporting}
            onClick={() => void load()}
          >
            Refresh Report
          </button>
          <button type="button" className="button" disabled={!canExport || preparingPrint} onClick={print}>
            {preparingPrint ? PREPARING_PRINT : 'Print / Save PDF'}
          </button>
          <button type="button" className="button" disabled={!canExport} onClick={() => void exportExcel()}>
            {exporting ? 'Exporting…' : 'Export Excel (.xlsx)'}
          </button>
          <button type="button" className="button" disabled={!canExport} onClick={exportCsv}>
            Export CSV
          </button>
        </div>
        <p className={saveNote?.failed ? 'report-saved report-saved--failed' : 'report-saved'} role="status">
          {saveNote?.text ?? ''}
        </p>
        <p className="muted-line report-help">{PRINT_HELP}</p>
        {events && <p className="muted-line report-help">{EVENTS_HELP}</p>}
      </div>
      {alert && (
        <p className="report-alert" role="alert">
          {alert}
        </p>
      )}
      {invalid && (
        <p className="report-alert" role="alert">
          {RANGE_INVALID}
        </p>
      )}
      {loading && <p className="muted-line">{building ? BUILDING_REPORT : LOADING_REPORT}</p>}
      {!loading && report && (
        <div className="report-paper">
          <h3>Trellik — {report.title}</h3>
          <p className="report-scope">{report.scope}</p>
          <p className="report-meta">{organizationLine(report)}</p>
          {events && <p className="report-note">{eventsNote(deviceTimeZone())}</p>}
          {doors && <p className="report-note">{doorsNote(deviceTimeZone())}</p>}
          {doors && <DoorUtilisationChart rows={report.table.rows} />}
          {prepared && dwellNote(report.type, prepared.currency) && (
            <p className="report-note">{dwellNote(report.type, prepared.currency)}</p>
          )}
          {report.chart && (
            <figure className="report-chart" aria-label={report.chart.title}>
              <figcaption>{report.chart.title}</figcaption>
              <Suspense fallback={<p className="muted-line">Drawing chart…</p>}>
                <ReportBarChart chart={report.chart} />
              </Suspense>
            </figure>
          )}
          <ReportTableView table={report.table} all={printAll} />
          {report.table.rows.length === 0 && <p className="report-empty">{NO_RECORDS}</p>}
        </div>
      )}
    </section>
  );
}

/** The table, built in steps on screen as the user scrolls, and whole for print. */
const ReportTableView = memo(function ReportTableView({ table, all }: { table: Table; all: boolean }) {
  const [limit, sentinel] = useRevealLimit(table, 200);
  const shown = all ? table.rows.length : Math.min(limit, table.rows.length);
  return (
    <div className="report-table-wrap">
      <table className="report-table">
        <thead>
          <tr>
            {table.headers.map((header) => (
              <th key={header} scope="col">
                {header}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {table.rows.slice(0, shown).map((row, index) => (
            <tr key={index}>
              {row.map((cell, column) => (
                <td key={column}>{cell}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      {shown < table.rows.length && <div ref={sentinel} className="reveal-sentinel" />}
    </div>
  );
});
