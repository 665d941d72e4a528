import { describe, expect, it } from 'vitest';
import { csvCell, reportCsv } from './csv';
import type { BuiltReport, Cell } from './reportModel';
import { formatDateTime } from './reportModel';
import { readXlsx } from './testing/xlsxReader.mjs';
import { loadXlsxWriter, reportWorkbook } from './xlsx';

describe('CSV cells', () => {
  it.each<[string, Cell | null | undefined, string]>([
    ['plain text', 'TR-101', '"TR-101"'],
    ['a number', 12, '"12"'],
    ['zero', 0, '"0"'],
    ['missing', undefined, '""'],
    ['null', null, '""'],
    ['empty', '', '""'],
    ['an equals sign', '=SUM(A1)', `"'=SUM(A1)"`],
    ['plus', '+1 555', `"'+1 555"`],
    ['at sign', '@cmd', `"'@cmd"`],
    ['minus', '-2', `"'-2"`],
    ['a blank, then minus', ' -2', `"' -2"`],
    ['a tab, then equals', '\t=1', `"'\t=1"`],
    ['a line break, then plus', '\r\n+1', `"'\r\n+1"`],
    ['an ideographic space, then equals', '\u3000=1', `"'\u3000=1"`],
    ['a next-line character, then at', '\u0085@x', `"'\u0085@x"`],
    ['a no-break space, then minus', '\u00a0-1', `"'\u00a0-1"`],
    ['a minus further on', 'TR-101', '"TR-101"'],
    ['a zero-width space is not white space', '\u200b=1', '"\u200b=1"'],
    ['quotes doubled', 'say "hi"', '"say ""hi"""'],
    ['quote, line break and formula together', '=A1 "x"\nnext', `"'=A1 ""x""\nnext"`],
    ['non-Latin text and emoji', 'Łódź 東京 🚚', '"Łódź 東京 🚚"'],
  ])('%s', (_name, value, written) => {
    expect(csvCell(value)).toBe(written);
  });
});

describe('CSV file', () => {
  it('starts with the byte order mark, joins with CRLF and ends without a line end', () => {
    const csv = reportCsv({
      headers: ['Customer', 'Total'],
      rows: [
        ['Acme', 3],
        ['Note\r\nline', 0],
      ],
    });
    expect(csv).toBe('\uFEFF"Customer","Total"\r\n"Acme","3"\r\n"Note\r\nline","0"');
  });

  it('is one header line when there are no rows', () => {
    expect(reportCsv({ headers: ['Trailer', 'Notes'], rows: [] })).toBe('\uFEFF"Trailer","Notes"');
  });
});

const generated = new Date(2025, 2, 7, 16, 30);

function report(headers: string[], rows: Cell[][], type: BuiltReport['type'] = 'inventory'): BuiltReport {
  return {
    type,
    title: 'Current Yard Inventory',
    scope: 'All company yards | All customers | Current snapshot',
    organizationLabel: 'Larkfield Freight',
    generated,
    table: { headers, rows },
  };
}

async function workbook(built: BuiltReport) {
  return readXlsx(await reportWorkbook(await loadXlsxWriter(), built));
}

describe('Excel workbook, read back independently', () => {
  it('has the title block, the styled headers, wrapped rows and the column widths', async () => {
    const headers = ['Trailer', 'Yard', 'Position', 'Customer', 'Status', 'Notes'];
    const book = await workbook(
      report(headers, [
        [
          'TR-1',
          'North Yard',
          'P-001',
          'Acme',
          'loaded',
          '=HYPERLINK("x") "quoted"\nsecond line\tand tab 🚚',
        ],
        ['TR-2', 'Łódź', 'Unassigned', 'Unassigned', 'empty', ''],
      ]),
    );
    expect(book.sheetNames).toEqual(['Report']);
    const text = (row: number) => book.rows.get(row)?.map((cell) => cell?.value ?? null);
    expect(text(1)).toEqual(['Trellik — Current Yard Inventory']);
    expect(book.rows.get(1)?.[0]).toMatchObject({ bold: true, wrap: false });
    expect(text(2)).toEqual(['All company yards | All customers | Current snapshot']);
    expect(book.rows.get(2)?.[0]?.bold).toBe(false);
    expect(text(3)).toEqual([`Generated: ${formatDateTime(generated)} | Organization: Larkfield Freight`]);
    expect(book.rows.get(4)?.some((cell) => cell?.value !== null && cell?.value !== undefined) ?? false).toBe(
      false,
    );
    expect(text(5)).toEqual(headers);
    expect(book.rows.get(5)?.every((cell) => cell?.bold && cell.fill === 'FFDBEAFE')).toBe(true);
    expect(text(6)).toEqual([
      'TR-1',
      'North Yard',
      'P-001',
      'Acme',
      'loaded',
      '=HYPERLINK("x") "quoted"\nsecond line\tand tab 🚚',
    ]);
    expect(book.formulas).toBe(0);
    // The empty note is still a cell, wrapped like the rest of its row.
    expect(book.rows.get(7)?.[5]).toEqual({
      kind: 'empty',
      value: null,
      bold: false,
      fill: null,
      wrap: true,
    });
    expect(book.rows.get(7)?.every((cell) => cell?.wrap)).toBe(true);
    const widths = book.columns.flatMap((column) =>
      Array.from({ length: column.max - column.min + 1 }, () => [column.width, column.customWidth]),
    );
    expect(widths).toEqual([...Array(5).fill([25, true]), [55, true]]);
  });

  it('writes counts as numbers and the rest as text', async () => {
    const book = await workbook(
      report(
        ['Customer', 'Yard', 'Total', 'Available', 'Empty', 'Loaded', 'Other'],
        [['Acme', '12', 3, 0, 1, 2, 0]],
        'customers',
      ),
    );
    expect(book.rows.get(6)?.map((cell) => [cell?.kind, cell?.value])).toEqual([
      ['s', 'Acme'],
      ['s', '12'],
      ['n', 3],
      ['n', 0],
      ['n', 1],
      ['n', 2],
      ['n', 0],
    ]);
  });

  it('holds rows 1 to 5 when the report is empty', async () => {
    const book = await workbook(report(['Trailer', 'Notes'], [['TR-1', 'ok']]));
    expect([...book.rows.keys()]).toEqual([1, 2, 3, 5, 6]);
    const empty = await workbook(report(['Trailer', 'Notes'], []));
    expect(Math.max(...empty.rows.keys())).toBe(5);
  });
});

describe('Excel cell texts, read back as a spreadsheet reader reads them', () => {
  const cases: Array<[string, string, string | null]> = [
    // name, text, the escape the sheet's XML must hold (null: the text stands as it is)
    ['carriage return', 'dock\rdoor', '_x000D_'],
    ['CR LF', 'line one\r\nline two', '_x000D_'],
    ['line feed', 'line one\nline two', null],
    ['tab', 'a\tb', null],
    ['vertical tab', 'a\u000Bb', '_x000B_'],
    ['form feed', 'a\u000Cb', '_x000C_'],
    ['bell', 'bell\u0007', '_x0007_'],
    ['escape', '\u001B[0m', '_x001B_'],
    ['NUL', 'a\u0000b', '_x0000_'],
    ['unit separator', 'a\u001Fb', '_x001F_'],
    ['delete', 'a\u007Fb', '_x007F_'],
    ['a non-character', 'a\uFFFEb', '_xFFFE_'],
    ['an escape-like text', 'code _x000D_ here', '_x005F_x000D_'],
    ['lower-case hex', '_x00e9_', '_x005F_x00e9_'],
    ['an escaped underscore itself', '_x005F_', '_x005F_x005F_'],
    ['almost an escape', '_x12_ and _x12345_ and x0041_', null],
    ['non-Latin text and emoji', 'Łódź 東京 🚚', null],
  ];

  it.each(cases)('%s', async (_name, value, escape) => {
    const book = await workbook(report(['Trailer', 'Notes'], [['TR-1', value]]));
    expect(book.rows.get(6)?.[1]?.value).toBe(value);
    const xml = [...book.files.entries()]
      .filter(([name]) => name === 'xl/sharedStrings.xml' || name.startsWith('xl/worksheets/'))
      .map(([, text]) => text)
      .join('');
    // eslint-disable-next-line no-control-regex -- the characters XML cannot hold, on purpose
    expect(xml).not.toMatch(/[\u0000-\u0008\u000B-\u001F\u007F]/);
    if (escape) expect(xml).toContain(escape);
  });

  it('escapes the title block too', async () => {
    const built = { ...report(['Trailer'], []), scope: 'Yard _x0041_ | All customers | Current snapshot' };
    const book = await workbook(built);
    expect(book.rows.get(2)?.[0]?.value).toBe('Yard _x0041_ | All customers | Current snapshot');
  });
});
