'use strict';
// What the maker's tests share: a temporary directory, the PCX decoder, and the square
// island, a configuration small enough to know every cell of.
const fs = require('fs');
const os = require('os');
const path = require('path');

let tool = null;
let config = null;
try {
  tool = require('../mkscenario');
  config = require('../lib/config');
} catch (error) {
  if (error.code !== 'MODULE_NOT_FOUND') throw error;
}
const skip = tool ? false : 'npm ci has not been run in tools/mkscenario';

function withTempDir(body) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mkscenario-'));
  try {
    return body(dir);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Decodes the tool's PCX (runs above 192) into rows of `width` palette indices.
function decodePcx(file) {
  const width = file.readUInt16LE(8) + 1;
  const height = file.readUInt16LE(10) + 1;
  const bytesPerLine = file.readUInt16LE(66);
  const data = file.subarray(128, file.length - 769);
  const values = [];
  for (let k = 0; k < data.length; ++k) {
    if (data[k] > 192) {
      for (let n = 0; n < data[k] - 192; ++n) values.push(data[k + 1]);
      ++k;
    } else values.push(data[k]);
  }
  const pixels = [];
  for (let y = 0; y < height; ++y) pixels.push(values.slice(y * bytesPerLine, y * bytesPerLine + width));
  return { width, height, pixels };
}

function scenarioLines(file) {
  return fs.readFileSync(file, 'latin1').split('\r\n');
}

// A square island of 6 x 6 degrees in a 10 x 10 degree box on a plate carrée of 5 px per
// degree: 50 x 50 px, 9 x 9 cells of 5 px, the island on cells 2 to 7 of both axes.
function squareIsland(dir) {
  fs.writeFileSync(
    path.join(dir, 'island.geojson'),
    JSON.stringify({
      type: 'FeatureCollection',
      features: [{ type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [[[2, 2], [8, 2], [8, 8], [2, 8], [2, 2]]] } }],
    }),
  );
  return {
    region: { projection: { name: 'geoEquirectangular' }, fit: [0, 0, 10, 10], width: 50, height: 50, cell: 5, land: { geojson: 'island.geojson' } },
    pictures: { landscape: 'il.pcx', communication: 'ic.pcx' },
    landscapes: {
      kinds: [
        { key: 'sea', en: 'Sea', colour: '#102040', class: 1 },
        { key: 'grass', en: 'Grass', colour: '#80a040', class: 8 },
        { key: 'wood', en: 'Wood', colour: '#206020', class: 5 },
      ],
      sea: 'sea',
      base: 'grass',
      paint: [{ landscape: 'wood', polygons: [[[0, 0], [5, 0], [5, 10], [0, 10]]] }],
    },
    rivers: { class: 10, lines: [{ points: [[6.5, 7.5], [6.5, 2.5]] }] },
    ethnoses: [{ en: 'Islanders', home: [2, 2, 8, 8], allow: ['grass'], coefficients: { sea: -1, grass: 0.5, wood: 0.2 } }],
    cities: [
      { en: 'Port', lon: 8.5, lat: 8.5 },
      { en: 'Inland', lon: 3.5, lat: 3.5 },
    ],
    files: [{ name: 'island.ter', language: 'en', method: 'quick', years: { start: 0, end: 100, redraw: 10 } }],
  };
}

function make(cfg, dir, out = path.join(dir, 'out')) {
  return tool.makeScenario(config.checkConfig(cfg, dir), out);
}

module.exports = { tool, config, skip, withTempDir, decodePcx, scenarioLines, squareIsland, make };
