// Draws the interface's icons at build time, so no binary image lives in the
// source tree: the logo (a ring with a tail, a "Q"), the generic project icon
// (a document sheet) and the favicon, an ICO that holds the logo as PNG.
import { deflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// RGBA pixels from shade(x, y) → [r, g, b, a], sampled 4×4 per pixel for smooth edges.
export function drawPng(size, shade) {
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < 4; sy++) {
        for (let sx = 0; sx < 4; sx++) {
          const [pr, pg, pb, pa] = shade((x + (sx + 0.5) / 4) / size, (y + (sy + 0.5) / 4) / size);
          r += pr * pa; g += pg * pa; b += pb * pa; a += pa;
        }
      }
      const o = 1 + x * 4;
      if (a > 0) { row[o] = Math.round(r / a); row[o + 1] = Math.round(g / a); row[o + 2] = Math.round(b / a); }
      row[o + 3] = Math.round((a / 16) * 255);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; header[9] = 6; // 8-bit RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const BRAND = [37, 99, 235];
const CLEAR = [0, 0, 0, 0];

function roundedSquare(x, y, radius) {
  const dx = Math.max(radius - x, 0, x - (1 - radius));
  const dy = Math.max(radius - y, 0, y - (1 - radius));
  return dx * dx + dy * dy <= radius * radius;
}

export function logoPng(size) {
  return drawPng(size, (x, y) => {
    if (!roundedSquare(x, y, 0.22)) return CLEAR;
    const d = Math.hypot(x - 0.47, y - 0.47);
    const ring = d > 0.2 && d < 0.3;
    // The tail: a short bar from the ring's lower right towards the corner.
    const t = (x - 0.56 + (y - 0.56)) / 2;
    const across = Math.abs(x - 0.56 - (y - 0.56)) / Math.SQRT2;
    const tail = t > 0 && t < 0.2 && across < 0.05;
    return ring || tail ? [255, 255, 255, 1] : [...BRAND, 1];
  });
}

export function projectIconPng(size) {
  return drawPng(size, (x, y) => {
    const inSheet = x > 0.2 && x < 0.8 && y > 0.12 && y < 0.88 && !(x > 0.62 && y < 0.12 + (x - 0.62));
    if (!inSheet) return CLEAR;
    const line = [0.42, 0.54, 0.66, 0.78].some((l) => Math.abs(y - l) < 0.025) && x > 0.3 && x < 0.7;
    return line ? [...BRAND, 1] : [226, 232, 240, 1];
  });
}

// An ICO whose one image is a PNG (supported by every current browser).
export function icoFromPng(png, size) {
  const head = Buffer.alloc(22);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(1, 4);
  head[6] = size >= 256 ? 0 : size;
  head[7] = size >= 256 ? 0 : size;
  head.writeUInt16LE(1, 10);
  head.writeUInt16LE(32, 12);
  head.writeUInt32LE(png.length, 14);
  head.writeUInt32LE(22, 18);
  return Buffer.concat([head, png]);
}
