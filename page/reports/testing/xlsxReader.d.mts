// Types of the tests' XLSX reader (xlsxReader.mjs).
export interface ReadCell {
  kind: 's' | 'n' | 'empty';
  value: string | number | null;
  bold: boolean;
  /** ARGB of a solid fill, or null. */
  fill: string | null;
  wrap: boolean;
}

export interface ReadWorkbook {
  files: Map<string, string>;
  sheetNames: string[];
  columns: Array<{ min: number; max: number; width: number; customWidth: boolean }>;
  /** Cells by row number (from 1), each row's cells by column (from 0). */
  rows: Map<number, Array<ReadCell | undefined>>;
  /** How many formulas the sheet holds. */
  formulas: number;
}

export function unzip(bytes: Uint8Array): Map<string, string>;
export function readXlsx(bytes: Uint8Array): ReadWorkbook;
