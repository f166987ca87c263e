'use strict';
// The tool's building blocks: the PCX bytes the program's loader reads, code page 866,
// the projection and the cell chains the rivers follow.
const test = require('node:test');
const assert = require('node:assert/strict');
const { encodePcx, encodeRow } = require('../lib/pcx');
const { toCp866, transliterate } = require('../lib/cp866');
const { makeProjection, makeFrame } = require('../lib/projection');
const { fillRings, cellChain } = require('../lib/raster');

// Decodes as the loader does: codes above 192 start runs, rows of bytes-per-line values.
function decodeLikeLoader(file) {
  const bytesPerLine = file.readUInt16LE(66);
  const data = file.subarray(128, file.length - 769);
  const values = [];
  for (let k = 0; k < data.length; ++k) {
    if (data[k] > 192) {
      const value = data[k + 1];
      for (let n = 0; n < data[k] - 192; ++n) values.push(value);
      ++k;
    } else values.push(data[k]);
  }
  return { bytesPerLine, values };
}

test('pcx header, palette and rows read back as written', () => {
  const palette = Array.from({ length: 256 }, (_, i) => [i, 255 - i, (i * 7) % 256]);
  for (const [width, height] of [[3, 2], [4, 3], [130, 2]]) {
    const pixels = Uint8Array.from({ length: width * height }, (_, i) => [0, 192, 193, 255, 7, 7][i % 6]);
    const file = encodePcx(pixels, width, height, palette, 9);
    assert.equal(file[0], 10);
    assert.equal(file[2], 1);
    assert.equal(file[3], 8);
    assert.equal(file[65], 1);
    assert.equal(file.readUInt16LE(8), width - 1);
    assert.equal(file.readUInt16LE(10), height - 1);
    assert.equal(file[file.length - 769], 12);
    assert.deepEqual([...file.subarray(file.length - 768, file.length - 765)], [0, 255, 0]);
    assert.deepEqual([...file.subarray(file.length - 3)], [255, 0, (255 * 7) % 256]);
    const { bytesPerLine, values } = decodeLikeLoader(file);
    const padded = width + (width % 2);
    assert.equal(bytesPerLine, padded);
    assert.equal(values.length, padded * height);
    for (let y = 0; y < height; ++y) {
      assert.deepEqual(values.slice(y * padded, y * padded + width), [...pixels.subarray(y * width, (y + 1) * width)]);
      if (padded > width) assert.equal(values[y * padded + width], 9);
    }
  }
});

test('pcx runs stop at 63 and values that would read as codes are escaped', () => {
  assert.deepEqual(encodeRow([5]), [5]);
  assert.deepEqual(encodeRow([200]), [193, 200]);
  assert.deepEqual(encodeRow([192]), [193, 192]);
  assert.deepEqual(encodeRow(new Array(64).fill(3)), [255, 3, 3]);
  assert.deepEqual(encodeRow([1, 1, 2]), [194, 1, 2]);
});

test('code page 866 maps the Russian alphabet and refuses what it cannot hold', () => {
  assert.deepEqual([...toCp866('Aя')], [0x41, 0xef]);
  assert.deepEqual([...toCp866('АПРЯапрёЁ')], [0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xaf, 0xe0, 0xf1, 0xf0]);
  assert.throws(() => toCp866('—'));
  // The rest of the upper half, as the program reads it back.
  assert.deepEqual([...toCp866('Єї°№\u00a0░╬')], [0xf2, 0xf5, 0xf8, 0xfc, 0xff, 0xb0, 0xce]);
});

test('a name the code page lacks is transliterated by the stated rule, or its characters named', () => {
  const cases = [
    ['Zürich', 'Zurich', []],
    ['São Paulo', 'Sao Paulo', []],
    ['Kraków', 'Krakow', []],
    ['Ærøskøbing', 'AEroskobing', []],
    ['Łódź', 'Lodz', []],
    ['Straße', 'Strasse', []],
    ['Besançon — “Doubs”', 'Besancon - "Doubs"', []],
    ['Київ', 'Київ', []],
    ['Біла Церква', 'Бiла Церква', []],
    ['Москва', 'Москва', []],
    ['東京 Tōkyō', '東京 Tokyo', ['東', '京']],
  ];
  for (const [name, text, missing] of cases) {
    const got = transliterate(name);
    assert.deepEqual([got.text, got.missing, got.changed], [text, missing, name !== text], name);
  }
});

test('projection is equal-area around its centre and inverts', () => {
  const p = makeProjection(10, 52);
  assert.deepEqual(p.forward(10, 52).map((v) => Math.abs(v) < 1e-9), [true, true]);
  for (const [lon, lat] of [[-9.1, 38.7], [60, 60], [30.5, 50.4], [10, 80]]) {
    const [x, y] = p.forward(lon, lat);
    const [lon2, lat2] = p.inverse(x, y);
    assert.ok(Math.abs(lon - lon2) < 1e-9 && Math.abs(lat - lat2) < 1e-9, `${lon} ${lat}`);
  }
  // A small square of 0.1 degree keeps its spherical area wherever it lies.
  const area = (lon, lat) => {
    const [a, b, c] = [p.forward(lon, lat), p.forward(lon + 0.1, lat), p.forward(lon, lat + 0.1)];
    return Math.abs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
  };
  const expected = (lat) => 6371 ** 2 * (0.1 * Math.PI / 180) ** 2 * Math.cos((lat + 0.05) * Math.PI / 180);
  for (const [lon, lat] of [[10, 52], [-9, 38], [55, 65]]) assert.ok(Math.abs(area(lon, lat) / expected(lat) - 1) < 0.01);
  const frame = makeFrame(p, { left: -100, top: 200, kmPerPixel: 10 });
  assert.deepEqual(frame.toPixel(10, 52).map((v) => Math.round(v * 1e6) / 1e6), [10, 20]);
});

test('polygon fill takes pixel centres, even-odd, so holes stay open', () => {
  const raster = new Uint8Array(36);
  const outer = [[0, 0], [6, 0], [6, 6], [0, 6]];
  const hole = [[2, 2], [4, 2], [4, 4], [2, 4]];
  fillRings(raster, 6, 6, [outer, hole], (i) => { raster[i] = 1; });
  const rows = [];
  for (let y = 0; y < 6; ++y) rows.push([...raster.subarray(y * 6, y * 6 + 6)].join(''));
  assert.deepEqual(rows, ['111111', '111111', '110011', '110011', '111111', '111111']);
});

test('cell chains are 4-connected from end to end', () => {
  for (const [a, b] of [[[0, 0], [5, 2]], [[3, 3], [0, 7]], [[2, 2], [2, 2]], [[4, 0], [0, 0]]]) {
    const chain = cellChain(a, b);
    assert.deepEqual(chain[0], a);
    assert.deepEqual(chain[chain.length - 1], b);
    assert.equal(chain.length, Math.abs(b[0] - a[0]) + Math.abs(b[1] - a[1]) + 1);
    for (let k = 1; k < chain.length; ++k)
      assert.equal(Math.abs(chain[k][0] - chain[k - 1][0]) + Math.abs(chain[k][1] - chain[k - 1][1]), 1);
  }
});
