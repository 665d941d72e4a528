// The CSV form of a report table, made to open safely in a spreadsheet:
// a byte order mark so that UTF-8 is recognised, every cell quoted, and an
// apostrophe in front of any text a spreadsheet would take for a formula.
import type { Cell, ReportTable } from './reportModel';

export const CSV_MEDIA_TYPE = 'text/csv;charset=utf-8';

// Optional white space of any kind (the Unicode White_Space property, which
// has NEL that \s lacks, and \s, which has the byte order mark), then a
// character that starts a formula.
const FORMULA_START = /^[\s\p{White_Space}]*[=+@-]/u;

/** One cell as text: missing as empty, numbers as their digits, formulas guarded. */
export function csvCell(value: Cell | null | undefined): string {
  let cell = value === null || value === undefined ? '' : String(value);
  if (FORMULA_START.test(cell)) cell = `'${cell}`;
  return `"${cell.replaceAll('"', '""')}"`;
}

/** The file's text: the byte order mark, the header line, one line per row, CRLF between lines. */
export function reportCsv(table: ReportTable): string {
  const lines = [table.headers, ...table.rows].map((row) => row.map(csvCell).join(','));
  return `\uFEFF${lines.join('\r\n')}`;
}
