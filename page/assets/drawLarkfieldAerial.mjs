// Draws the built-in aerial picture of the Larkfield yard and writes it as
// an RGB PNG of 1137 × 1383 pixels beside this script:
//
//   node page/assets/drawLarkfieldAerial.mjs
//
// The picture is drawn from the built-in layout's data
// (server/layouts/larkfield-2025-v1.json), so its painted stall lines, dock
// doors, warehouse and gate fall exactly under the layout's boxes when the
// picture is stretched over the 2400 × 1600 canvas (the built-in layout's
// fit). Every shape is placed in canvas units and mapped to pixels with the
// stretch factors, so the picture's pixels are not square in canvas units.
//
// Plain Node, no packages: a small rasterizer and a PNG writer (each row
// gets the PNG filter with the smallest sum of absolute differences, then
// zlib at level 9). The shading uses a fixed-seed noise, so every run writes
// the same bytes. The output may be squeezed further with `optipng -o7`
// when that tool is at hand; the committed file is the script's own output.
import { readFileSync, writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const WIDTH = 1137;
const HEIGHT = 1383;
const layoutFile = fileURLToPath(new URL('../../server/layouts/larkfield-2025-v1.json', import.meta.url));
const outputFile = fileURLToPath(new URL('./larkfield-yard-2025-no-cars.png', import.meta.url));

const layout = JSON.parse(readFileSync(layoutFile, 'utf8'));
const canvas = layout.canvas;
const sx = WIDTH / canvas.width;
const sy = HEIGHT / canvas.height;

const pixels = new Uint8Array(WIDTH * HEIGHT * 3);

// ---- colours and noise ----

function hex(value) {
  return [parseInt(value.slice(1, 3), 16), parseInt(value.slice(3, 5), 16), parseInt(value.slice(5, 7), 16)];
}

/** Deterministic lattice noise in [0, 1), smoothly interpolated. */
function lattice(ix, iy, seed) {
  let h = (ix * 374761393 + iy * 668265263 + seed * 982451653) | 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296;
}

function valueNoise(x, y, cell, seed) {
  const gx = x / cell;
  const gy = y / cell;
  const x0 = Math.floor(gx);
  const y0 = Math.floor(gy);
  const fx = gx - x0;
  const fy = gy - y0;
  const ux = fx * fx * (3 - 2 * fx);
  const uy = fy * fy * (3 - 2 * fy);
  const a = lattice(x0, y0, seed);
  const b = lattice(x0 + 1, y0, seed);
  const c = lattice(x0, y0 + 1, seed);
  const d = lattice(x0 + 1, y0 + 1, seed);
  return a + (b - a) * ux + (c - a) * uy + (a - b - c + d) * ux * uy;
}

/**
 * A surface: a base colour shaded by two octaves of smooth noise. The shade
 * is rounded to steps of 2 so that flat areas compress well.
 */
function surface(base, amount, cell, seed) {
  const [r, g, b] = hex(base);
  return (x, y) => {
    const n = valueNoise(x, y, cell, seed) * 0.7 + valueNoise(x, y, cell / 4, seed + 7) * 0.3 - 0.5;
    const shade = Math.round((n * amount) / 2) * 2;
    return [r + shade, g + shade, b + shade];
  };
}

function flat(value) {
  const colour = hex(value);
  return () => colour;
}

// ---- drawing in canvas units ----

function clamp8(v) {
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

/** Fills a canvas-unit rectangle with a paint (a colour function of the pixel). */
function fillRect(x, y, w, h, paint) {
  const x0 = Math.max(0, Math.round(x * sx));
  const y0 = Math.max(0, Math.round(y * sy));
  const x1 = Math.min(WIDTH, Math.round((x + w) * sx));
  const y1 = Math.min(HEIGHT, Math.round((y + h) * sy));
  for (let py = y0; py < y1; py++) {
    for (let px = x0; px < x1; px++) {
      const [r, g, b] = paint(px, py);
      const i = (py * WIDTH + px) * 3;
      pixels[i] = clamp8(r);
      pixels[i + 1] = clamp8(g);
      pixels[i + 2] = clamp8(b);
    }
  }
}

/** A painted line at least one pixel wide: a rectangle in canvas units. */
function line(x, y, w, h, colour) {
  const minW = 1 / sx;
  const minH = 1 / sy;
  fillRect(x, y, Math.max(w, minW), Math.max(h, minH), flat(colour));
}

/** A filled circle (a tree crown) with a darker rim, in canvas units. */
function crown(cx, cy, radius, seed) {
  const inner = surface('#3f6b35', 26, 6, seed);
  const px = cx * sx;
  const py = cy * sy;
  const rx = radius * sx;
  const ry = radius * sy;
  for (let y = Math.floor(py - ry); y <= Math.ceil(py + ry); y++) {
    for (let x = Math.floor(px - rx); x <= Math.ceil(px + rx); x++) {
      if (x < 0 || y < 0 || x >= WIDTH || y >= HEIGHT) continue;
      const d = ((x - px) / rx) ** 2 + ((y - py) / ry) ** 2;
      if (d > 1) continue;
      const [r, g, b] = inner(x, y);
      const edge = d > 0.7 ? -18 : d < 0.2 ? 10 : 0;
      const i = (y * WIDTH + x) * 3;
      pixels[i] = clamp8(r + edge);
      pixels[i + 1] = clamp8(g + edge);
      pixels[i + 2] = clamp8(b + edge);
    }
  }
}

// ---- the site ----

const grass = surface('#6f8f4e', 22, 40, 11);
const asphalt = surface('#55585c', 12, 90, 23);
const concrete = surface('#a3a39c', 10, 60, 31);
const roof = surface('#c9ccd0', 6, 200, 41);
const road = surface('#4a4d51', 10, 70, 53);

const { warehouse, gate } = layout.site;
const parking = layout.positions.filter((p) => p.type === 'parking');
const docks = layout.positions.filter((p) => p.type === 'dock');

// Verges everywhere, then the paved yard inside them.
fillRect(0, 0, canvas.width, canvas.height, grass);
const yardLeft = gate.x + gate.width;
const yardRight = canvas.width - 60;
const yardTop = warehouse.y + warehouse.height;
const yardBottom = canvas.height - 30;
fillRect(yardLeft, yardTop, yardRight - yardLeft, yardBottom - yardTop, asphalt);

// The access road through the gate from the site's west edge.
fillRect(0, gate.y + 40, yardLeft, gate.height - 80, road);
line(0, gate.y + gate.height / 2 - 2, yardLeft - 40, 4, '#d9b53a');

// Gate: guard booth, posts and a striped boom across the entrance.
fillRect(gate.x + 150, gate.y + 2, 70, 34, flat('#e6e2d6'));
line(gate.x + 150, gate.y + 2, 70, 3, '#8a8478');
line(gate.x + 200, gate.y + 40, 10, gate.height - 80, '#2b2d30');
for (let i = 0; i < 8; i++) {
  line(gate.x + 202, gate.y + 44 + i * 20, 6, 10, i % 2 ? '#f5f5f0' : '#c62828');
}
line(gate.x + 160, gate.y + 40, 8, 8, '#1b1d20');
line(gate.x + 160, gate.y + gate.height - 48, 8, 8, '#1b1d20');

// Fence along the yard's edge, broken at the gate.
const fence = '#9aa39a';
line(yardLeft - 4, yardTop, 4, gate.y + 40 - yardTop, fence);
line(yardLeft - 4, gate.y + gate.height - 40, 4, yardBottom - (gate.y + gate.height - 40), fence);
line(yardLeft - 4, yardBottom, yardRight - yardLeft + 4, 4, fence);
line(yardRight, yardTop, 4, yardBottom - yardTop + 4, fence);

// Warehouse: a flat roof with ribs, rooftop units and a shaded south edge.
fillRect(warehouse.x, warehouse.y, warehouse.width, warehouse.height, roof);
for (let x = warehouse.x + 40; x < warehouse.x + warehouse.width; x += 80) {
  line(x, warehouse.y + 8, 3, warehouse.height - 20, '#b7babe');
}
for (const [ux, uy] of [
  [520, 110],
  [980, 150],
  [1460, 100],
  [1880, 160],
]) {
  fillRect(ux, uy, 90, 50, flat('#8f9499'));
  line(ux + 10, uy + 10, 70, 4, '#6c7176');
}
line(warehouse.x, warehouse.y + warehouse.height - 10, warehouse.width, 10, '#7d8186');

// Dock doors on the south wall, each with a concrete apron and guide lines.
for (const dock of docks) {
  fillRect(dock.layoutX, dock.layoutY, dock.layoutWidth, dock.layoutHeight, concrete);
  const doorX = dock.layoutX + 20;
  const doorW = dock.layoutWidth - 40;
  line(doorX, warehouse.y + warehouse.height - 16, doorW, 16, '#2f3338');
  line(doorX - 8, warehouse.y + warehouse.height - 16, 6, 22, '#1f2226');
  line(doorX + doorW + 2, warehouse.y + warehouse.height - 16, 6, 22, '#1f2226');
  line(dock.layoutX + 6, dock.layoutY, 4, dock.layoutHeight, '#e0b526');
  line(dock.layoutX + dock.layoutWidth - 10, dock.layoutY, 4, dock.layoutHeight, '#e0b526');
  line(dock.layoutX + 6, dock.layoutY + dock.layoutHeight - 6, dock.layoutWidth - 12, 6, '#e0b526');
}

// Stall lines: white separators between the stalls of each row, from each
// row's first stall to its last, and a yellow bar closing each stall's head.
const rows = new Map();
for (const spot of parking) {
  const key = spot.rowName ?? `${spot.layoutY}`;
  if (!rows.has(key)) rows.set(key, []);
  rows.get(key).push(spot);
}
for (const spots of rows.values()) {
  spots.sort((a, b) => a.layoutX - b.layoutX);
  for (let i = 0; i <= spots.length; i++) {
    const left = spots[i - 1];
    const right = spots[i];
    // Midway between neighbours; half a gap outside the row's ends.
    const x =
      left && right
        ? (left.layoutX + left.layoutWidth + right.layoutX) / 2
        : right
          ? right.layoutX - 5
          : left.layoutX + left.layoutWidth + 5;
    const spot = right ?? left;
    line(x - 3, spot.layoutY, 6, spot.layoutHeight, '#eeeeea');
  }
  for (const spot of spots) {
    line(spot.layoutX, spot.layoutY + spot.layoutHeight - 8, spot.layoutWidth, 6, '#e0b526');
    // Tyre marks and oil stains where trailers stand.
    fillRect(
      spot.layoutX + 20,
      spot.layoutY + 40,
      spot.layoutWidth - 40,
      spot.layoutHeight - 100,
      surface('#4d5054', 10, 30, spot.layoutX),
    );
  }
}

// Lane arrows along the drive lane north of the first row.
for (let x = 420; x < 2200; x += 360) {
  line(x, 502, 60, 4, '#eeeeea');
  line(x + 52, 496, 8, 16, '#eeeeea');
}

// Trees along the verges.
let seed = 100;
for (let x = 60; x < canvas.width; x += 170) crown(x, 18, 34, seed++);
for (let y = 340; y < canvas.height - 40; y += 150) {
  if (y > gate.y - 40 && y < gate.y + gate.height + 20) continue;
  crown(110, y, 48, seed++);
}
for (let y = 360; y < canvas.height; y += 160) crown(canvas.width - 28, y, 26, seed++);
for (let x = 80; x < canvas.width; x += 210) crown(x, canvas.height - 10, 22, seed++);

// ---- PNG ----

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/** Each row with the filter whose output has the smallest sum of absolute values. */
function filtered() {
  const stride = WIDTH * 3;
  const out = Buffer.alloc((stride + 1) * HEIGHT);
  const candidate = Buffer.alloc(stride);
  for (let y = 0; y < HEIGHT; y++) {
    const row = pixels.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
    let best = -1;
    let bestScore = Infinity;
    for (let filter = 0; filter < 5; filter++) {
      let score = 0;
      for (let i = 0; i < stride; i++) {
        const a = i >= 3 ? row[i - 3] : 0;
        const b = up[i];
        const c = i >= 3 ? up[i - 3] : 0;
        const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
        const value = (row[i] - predictor) & 0xff;
        candidate[i] = value;
        score += value < 128 ? value : 256 - value;
      }
      if (score < bestScore) {
        bestScore = score;
        best = filter;
        out[y * (stride + 1)] = filter;
        candidate.copy(out, y * (stride + 1) + 1);
      }
    }
    void best;
  }
  return out;
}

const header = Buffer.alloc(13);
header.writeUInt32BE(WIDTH, 0);
header.writeUInt32BE(HEIGHT, 4);
header[8] = 8; // bit depth
header[9] = 2; // RGB
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(filtered(), { level: 9, memLevel: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
writeFileSync(outputFile, png);
console.log(`${outputFile}: ${WIDTH} × ${HEIGHT}, ${png.length} bytes`);
