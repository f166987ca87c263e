'use strict';
// 8-bit, one-plane, run-length encoded PCX with the 256-colour palette after marker 12.

// PCX rows hold an even number of bytes; the pad byte takes `padValue`.
function bytesPerLineFor(width) {
  return width + (width % 2);
}

// A run of one byte needs no code unless the value would read as a run code (above 192);
// 192 itself is a plain pixel, but is escaped too, as most writers do.
function encodeRow(row) {
  const out = [];
  let x = 0;
  while (x < row.length) {
    const value = row[x];
    let run = 1;
    while (x + run < row.length && run < 63 && row[x + run] === value) ++run;
    if (run > 1 || value >= 192) out.push(192 + run);
    out.push(value);
    x += run;
  }
  return out;
}

// pixels: Uint8Array of width*height indices, row-major; palette: 256 [r, g, b] of 0..255.
function encodePcx(pixels, width, height, palette, padValue = 0) {
  if (pixels.length !== width * height) throw new Error('pixel count does not match the size');
  if (palette.length !== 256) throw new Error('the palette needs 256 entries');
  const bytesPerLine = bytesPerLineFor(width);
  const header = Buffer.alloc(128, 0);
  header[0] = 10; // ZSoft
  header[1] = 5; // version 3.0 with a 256-colour palette
  header[2] = 1; // run-length encoding
  header[3] = 8; // bits per pixel
  header.writeUInt16LE(0, 4);
  header.writeUInt16LE(0, 6);
  header.writeUInt16LE(width - 1, 8);
  header.writeUInt16LE(height - 1, 10);
  header.writeUInt16LE(72, 12);
  header.writeUInt16LE(72, 14);
  header[65] = 1; // planes
  header.writeUInt16LE(bytesPerLine, 66);
  header.writeUInt16LE(1, 68); // colour palette
  const data = [];
  const row = new Array(bytesPerLine).fill(padValue);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) row[x] = pixels[y * width + x];
    for (const b of encodeRow(row)) data.push(b);
  }
  const tail = Buffer.alloc(769);
  tail[0] = 12;
  palette.forEach(([r, g, b], i) => {
    tail[1 + 3 * i] = r;
    tail[2 + 3 * i] = g;
    tail[3 + 3 * i] = b;
  });
  return Buffer.concat([header, Buffer.from(data), tail]);
}

module.exports = { encodePcx, encodeRow, bytesPerLineFor };
