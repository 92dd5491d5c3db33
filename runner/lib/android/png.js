'use strict';
// A device picture checked as a whole PNG before it is kept, and the
// painting of secure views' bounds over it.
const { PNG } = require('pngjs');
const { RunnerError } = require('../errors');

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
// Far above any phone's or tablet's screen picture.
const MAX_BYTES = 48 * 1024 * 1024;
const MAX_SIDE = 16384;
const MAX_PIXELS = 80 * 1000 * 1000;
const MAX_AREAS = 64;
// The solid fill over a secure view.
const FILL = [0x20, 0x20, 0x20, 0xff];

const broken = (why) => new RunnerError(`the device's picture is not a whole PNG: ${why}`, 'screenshotFailed');

// {width, height} of a PNG whose chunks run from the signature to an IEND
// that ends the file, IHDR first with sane dimensions; screenshotFailed
// otherwise.
function checkPng(bytes) {
  if (bytes.length > MAX_BYTES) throw broken('it is too large');
  if (bytes.length < SIGNATURE.length + 25 + 12 || !bytes.subarray(0, SIGNATURE.length).equals(SIGNATURE)) {
    throw broken('no PNG signature');
  }
  let offset = SIGNATURE.length;
  let width = 0;
  let height = 0;
  let first = true;
  for (;;) {
    if (offset + 12 > bytes.length) throw broken('it is cut off');
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString('latin1', offset + 4, offset + 8);
    if (!/^[A-Za-z]{4}$/.test(type)) throw broken('a chunk has no type');
    if (length > bytes.length - offset - 12) throw broken('it is cut off');
    if (first) {
      if (type !== 'IHDR' || length !== 13) throw broken('it does not start with its header');
      width = bytes.readUInt32BE(offset + 8);
      height = bytes.readUInt32BE(offset + 12);
      if (width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE || width * height > MAX_PIXELS) {
        throw broken('its dimensions are not a screen\'s');
      }
      first = false;
    }
    offset += 12 + length;
    if (type === 'IEND') {
      if (offset !== bytes.length) throw broken('bytes follow its end');
      return { width, height };
    }
  }
}

// The picture with every rectangle (in screen coordinates, scaled to the
// picture's size) painted solid; screenshotFailed when it does not decode.
function paintRects(bytes, rects, screen) {
  let image;
  try {
    image = PNG.sync.read(bytes);
  } catch {
    throw broken('it does not decode');
  }
  const sx = screen && screen.width ? image.width / screen.width : 1;
  const sy = screen && screen.height ? image.height / screen.height : 1;
  let areas = [...new Map(rects.map((rect) => [JSON.stringify(rect), rect])).values()];
  // A screen of countless secure views is painted over whole: the work stays bounded.
  if (areas.length > MAX_AREAS) areas = [{ x: 0, y: 0, width: image.width / sx, height: image.height / sy }];
  for (const rect of areas) {
    const x1 = Math.max(0, Math.floor(rect.x * sx));
    const y1 = Math.max(0, Math.floor(rect.y * sy));
    const x2 = Math.min(image.width, Math.ceil((rect.x + rect.width) * sx));
    const y2 = Math.min(image.height, Math.ceil((rect.y + rect.height) * sy));
    for (let y = y1; y < y2; y++) {
      for (let x = x1; x < x2; x++) {
        const at = (y * image.width + x) * 4;
        image.data[at] = FILL[0];
        image.data[at + 1] = FILL[1];
        image.data[at + 2] = FILL[2];
        image.data[at + 3] = FILL[3];
      }
    }
  }
  return PNG.sync.write(image);
}

module.exports = { checkPng, paintRects, MAX_BYTES, FILL };
