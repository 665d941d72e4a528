// A small, independent reader of XLSX files for the tests: it unzips the
// package with node:zlib and reads the sheet, shared strings and styles from
// their XML, so a workbook is checked by something other than the library
// that wrote it. Plain JavaScript, for Vitest and the end-to-end suites alike.
import { inflateRawSync } from 'node:zlib';

/** The entries of a ZIP archive by name, read from its central directory. */
export function unzip(bytes) {
  const buffer = Buffer.from(bytes);
  let end = buffer.length - 22;
  while (end >= 0 && buffer.readUInt32LE(end) !== 0x06054b50) end -= 1;
  if (end < 0) throw new Error('not a ZIP archive');
  const count = buffer.readUInt16LE(end + 10);
  let offset = buffer.readUInt32LE(end + 16);
  const files = new Map();
  for (let index = 0; index < count; index += 1) {
    if (buffer.readUInt32LE(offset) !== 0x02014b50) throw new Error('broken central directory');
    const method = buffer.readUInt16LE(offset + 10);
    const compressed = buffer.readUInt32LE(offset + 20);
    const nameLength = buffer.readUInt16LE(offset + 28);
    const extraLength = buffer.readUInt16LE(offset + 30);
    const commentLength = buffer.readUInt16LE(offset + 32);
    const local = buffer.readUInt32LE(offset + 42);
    const name = buffer.toString('utf8', offset + 46, offset + 46 + nameLength);
    const dataStart = local + 30 + buffer.readUInt16LE(local + 26) + buffer.readUInt16LE(local + 28);
    const data = buffer.subarray(dataStart, dataStart + compressed);
    files.set(name, (method === 8 ? inflateRawSync(data) : data).toString('utf8'));
    offset += 46 + nameLength + extraLength + commentLength;
  }
  return files;
}

function decode(text) {
  return text
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&#(x?)([0-9a-fA-F]+);/g, (_all, hex, digits) =>
      String.fromCodePoint(parseInt(digits, hex ? 16 : 10)),
    )
    .replace(/&amp;/g, '&');
}

function attributes(tag) {
  const found = {};
  for (const [, name, value] of tag.matchAll(/([\w:]+)="([^"]*)"/g)) found[name] = decode(value);
  return found;
}

function elements(xml, name) {
  // <name .../> or <name ...>...</name>, not nested in itself.
  const pattern = new RegExp(`<${name}(\\s[^>]*?)?(?:/>|>([\\s\\S]*?)</${name}>)`, 'g');
  return [...xml.matchAll(pattern)].map((match) => ({
    attributes: attributes(match[1] ?? ''),
    body: match[2] ?? '',
  }));
}

/**
 * A cell text as a spreadsheet reader sees it: the XML parser turns raw
 * CR LF and CR into LF before it resolves character references, then the
 * format's _xHHHH_ escapes become their characters.
 */
function cellText(body) {
  return decode(body.replace(/\r\n?/g, '\n')).replace(/_x([0-9A-Fa-f]{4})_/g, (_all, hex) =>
    String.fromCharCode(parseInt(hex, 16)),
  );
}

function textOf(body) {
  return elements(body, 't')
    .map((t) => cellText(t.body))
    .join('');
}

function columnIndex(reference) {
  const letters = reference.match(/^[A-Z]+/)[0];
  let index = 0;
  for (const letter of letters) index = index * 26 + letter.charCodeAt(0) - 64;
  return index;
}

/**
 * The first worksheet as the tests look at it: sheet names, column widths,
 * and each row's cells with value, kind ('s' text, 'n' number, 'empty') and
 * style (bold, solid fill colour, wrapped).
 */
export function readXlsx(bytes) {
  const files = unzip(bytes);
  const workbook = files.get('xl/workbook.xml');
  const sheetNames = elements(workbook, 'sheet').map((sheet) => sheet.attributes.name);
  const shared = elements(files.get('xl/sharedStrings.xml') ?? '', 'si').map((si) => textOf(si.body));
  const styles = files.get('xl/styles.xml');
  const section = (name) => elements(styles, name)[0]?.body ?? '';
  const fonts = elements(section('fonts'), 'font').map((font) =>
    /<b\s*\/>|<b\s+val="(1|true)"/.test(font.body),
  );
  const fills = elements(section('fills'), 'fill').map((fill) => {
    const pattern = elements(fill.body, 'patternFill')[0];
    if (!pattern || pattern.attributes.patternType !== 'solid') return null;
    return elements(pattern.body, 'fgColor')[0]?.attributes.rgb ?? null;
  });
  const formats = elements(section('cellXfs'), 'xf').map((xf) => ({
    bold: fonts[Number(xf.attributes.fontId ?? 0)] ?? false,
    fill: fills[Number(xf.attributes.fillId ?? 0)] ?? null,
    wrap: elements(xf.body, 'alignment')[0]?.attributes.wrapText === '1',
  }));

  const sheet = files.get('xl/worksheets/sheet1.xml');
  const columns = elements(sheet, 'col').map((col) => ({
    min: Number(col.attributes.min),
    max: Number(col.attributes.max),
    width: Number(col.attributes.width),
    customWidth: col.attributes.customWidth === '1' || col.attributes.customWidth === 'true',
  }));
  const rows = new Map();
  for (const row of elements(sheet, 'row')) {
    const cells = [];
    for (const cell of elements(row.body, 'c')) {
      const { r, t, s } = cell.attributes;
      const raw = elements(cell.body, 'v')[0]?.body;
      let kind = 'empty';
      let value = null;
      if (t === 's') [kind, value] = ['s', shared[Number(raw)]];
      else if (t === 'inlineStr') [kind, value] = ['s', textOf(cell.body)];
      else if (t === 'str') [kind, value] = ['s', cellText(raw ?? '')];
      else if (raw !== undefined) [kind, value] = ['n', Number(raw)];
      cells[columnIndex(r) - 1] = {
        kind,
        value,
        ...(formats[Number(s ?? 0)] ?? { bold: false, fill: null, wrap: false }),
      };
    }
    rows.set(Number(row.attributes.r), cells);
  }
  return { files, sheetNames, columns, rows, formulas: (sheet.match(/<f[\s>]/g) ?? []).length };
}
