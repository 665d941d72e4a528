// The Excel form of a report: one worksheet "Report" with the title, the
// scope, the generated line, a blank row, the bold filled headers and the
// wrapped data rows. The writer library is large, so it is its own chunk,
// loaded on the first Excel export only.
import type ExcelJSModule from 'exceljs';
import { formatDateTime, type BuiltReport } from './reportModel';

export const XLSX_MEDIA_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

type ExcelJS = typeof ExcelJSModule;

let writer: Promise<ExcelJS> | undefined;

/** The writer, loaded once; a failed load is tried again on the next export. */
export function loadXlsxWriter(): Promise<ExcelJS> {
  writer ??= import('exceljs').then(
    (module) => ((module as { default?: ExcelJS }).default ?? module) as ExcelJS,
    (error: unknown) => {
      writer = undefined;
      throw error;
    },
  );
  return writer;
}

const HEADER_FILL = { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FFDBEAFE' } } as const;

// eslint-disable-next-line no-control-regex -- the characters XML cannot hold, on purpose
const XML_FORBIDDEN = /[\u0000-\u0008\u000B-\u001F\u007F\uFFFE\uFFFF]/g;

/**
 * A text as a spreadsheet cell stores it. XML cannot carry most control
 * characters, and its readers turn a raw carriage return into a line feed,
 * so those are written with the format's own escape, _xHHHH_ (the four hex
 * digits of the UTF-16 unit), which spreadsheet readers turn back into the
 * character. A text that itself holds such a sequence has its underscore
 * escaped (_x005F_), so it reads back as typed. Tab and line feed stay as
 * they are; DEL, U+FFFE and U+FFFF are escaped too (the writer would drop
 * DEL, and XML forbids the other two).
 */
export function excelText(value: string): string {
  return value
    .replace(/_(x[0-9A-Fa-f]{4}_)/g, '_x005F_$1')
    .replace(
      XML_FORBIDDEN,
      (character) => `_x${character.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}_`,
    );
}

/** A cell's value as written: texts escaped, numbers as they are, an empty value as an empty cell. */
function cellValue(value: string | number | undefined): string | number | null {
  if (value === '' || value === undefined) return null;
  return typeof value === 'number' ? value : excelText(value);
}

/** Column widths in character widths: the notes get room, every other column 25. */
export function columnWidth(header: string): number {
  return header === 'Notes' ? 55 : 25;
}

/** The workbook's bytes. Numbers become numeric cells, everything else text. */
export async function reportWorkbook(excel: ExcelJS, report: BuiltReport): Promise<Uint8Array> {
  const workbook = new excel.Workbook();
  const sheet = workbook.addWorksheet('Report');
  const { headers, rows } = report.table;
  sheet.columns = headers.map((header) => ({ width: columnWidth(header) }));

  // Rows 1 to 3 stand in the first column and run over into the empty cells beside.
  const title = sheet.getRow(1).getCell(1);
  title.value = excelText(`Trellik — ${report.title}`);
  title.font = { bold: true };
  sheet.getRow(2).getCell(1).value = excelText(report.scope);
  sheet.getRow(3).getCell(1).value = excelText(
    `Generated: ${formatDateTime(report.generated)} | Organization: ${report.organizationLabel}`,
  );

  const headerRow = sheet.getRow(5);
  headers.forEach((header, index) => {
    const cell = headerRow.getCell(index + 1);
    cell.value = excelText(header);
    cell.font = { bold: true };
    cell.fill = HEADER_FILL;
  });

  rows.forEach((row, rowIndex) => {
    const sheetRow = sheet.getRow(6 + rowIndex);
    headers.forEach((_header, index) => {
      const cell = sheetRow.getCell(index + 1);
      // An empty value stays an empty cell, styled like the rest of its row.
      cell.value = cellValue(row[index]);
      cell.alignment = { wrapText: true, vertical: 'top' };
    });
  });

  const buffer = await workbook.xlsx.writeBuffer();
  return new Uint8Array(buffer as ArrayBuffer);
}
