'use strict';
// Makes the default scenario: the landscape and communication pictures (PCX) and the two
// scenario files, from Natural Earth land (world-atlas) and our own landscape data.
//   node mkmaps.js [OUTPUT_DIR]      (default: the repository's data/)

const fs = require('fs');
const path = require('path');
const topojson = require('topojson-client');
const land50m = require('world-atlas/land-50m.json');
const { makeProjection, makeFrame } = require('./lib/projection');
const { fillRings, cellChain } = require('./lib/raster');
const { encodePcx } = require('./lib/pcx');
const { toCp866 } = require('./lib/cp866');

const landscapeData = require('./landscapes.json');
const scenarioData = require('./scenario.json');

// The part of the globe whose land can reach the map; the rest is skipped unprojected.
const Neighbourhood = { west: -45, east: 100, south: 10, north: 88 };

function landRings(frame) {
  const land = topojson.feature(land50m, land50m.objects.land);
  const rings = [];
  for (const feature of land.features) {
    const polygons = feature.geometry.type === 'Polygon' ? [feature.geometry.coordinates] : feature.geometry.coordinates;
    for (const polygon of polygons) {
      const outer = polygon[0];
      const inside = outer.some(
        ([lon, lat]) => lon >= Neighbourhood.west && lon <= Neighbourhood.east && lat >= Neighbourhood.south && lat <= Neighbourhood.north,
      );
      if (!inside) continue;
      for (const ring of polygon) rings.push(ring.map(([lon, lat]) => frame.toPixel(lon, lat)));
    }
  }
  return rings;
}

function buildLandscapes(frame, width, height) {
  const keys = landscapeData.landscapes.map((l) => l.key);
  const number = (key) => {
    const k = keys.indexOf(key);
    if (k < 0) throw new Error(`unknown landscape ${key}`);
    return k;
  };
  const sea = number(landscapeData.sea);
  const base = number(landscapeData.base);
  const raster = new Uint8Array(width * height).fill(sea);
  fillRings(raster, width, height, landRings(frame), (i) => {
    raster[i] = raster[i] === sea ? base : sea;
  });
  const isLand = raster.map((v) => (v === sea ? 0 : 1));
  for (const layer of landscapeData.paint) {
    const k = number(layer.landscape);
    for (const polygon of layer.polygons) {
      const ring = polygon.map(([lon, lat]) => frame.toPixel(lon, lat));
      fillRings(raster, width, height, [ring], (i) => {
        if (isLand[i]) raster[i] = k;
      });
    }
  }
  return raster;
}

function buildPalette() {
  const palette = [];
  const fill = scenarioData.palette.fill;
  for (let i = 0; i < 256; ++i) {
    if (i < 216) palette.push([51 * Math.floor(i / 36), 51 * (Math.floor(i / 6) % 6), 51 * (i % 6)]);
    else palette.push(fill.slice());
  }
  for (const [index, colour] of Object.entries(scenarioData.palette)) {
    if (index !== 'fill') palette[Number(index)] = colour.slice();
  }
  for (const l of landscapeData.landscapes) palette[l.index] = l.colour.slice();
  const first = scenarioData.classes.first;
  for (const [k, colour] of Object.entries(scenarioData.classes.colours)) palette[first + Number(k)] = colour.slice();
  return palette;
}

// Rivers follow the chain of cells along their course, as a 3-pixel band through the cell
// centres: every cell of the chain gets 15 of its 25 pixels, so the river wins the cell when
// the communication map takes each cell's majority colour. A thinner line would lose every
// cell it crosses to the land around it.
function riverCells(river, frame, cell) {
  const cells = [];
  const points = river.points.map(([lon, lat]) => frame.toPixel(lon, lat).map((v) => Math.floor(v / cell)));
  for (let k = 0; k + 1 < points.length; ++k) {
    const chain = cellChain(points[k], points[k + 1]);
    if (cells.length > 0) chain.shift();
    cells.push(...chain);
  }
  return cells;
}

function drawRiver(pixels, width, height, cells, cell, colour) {
  const put = (x, y) => {
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[y * width + x] = colour;
  };
  // The centre's 3 x 3 block and, towards each given side, the rest of the band to the edge.
  const paintCell = ([c, r], sides) => {
    const cx = c * cell + 2;
    const cy = r * cell + 2;
    for (let d = -1; d <= 1; ++d) for (let e = -1; e <= 1; ++e) put(cx + d, cy + e);
    for (const [dx, dy] of sides)
      for (let step = 2; step <= (cell - 1) / 2; ++step)
        for (let e = -1; e <= 1; ++e) put(cx + dx * step + dy * e, cy + dy * step + dx * e);
  };
  cells.forEach((here, k) => {
    const sides = [cells[k - 1], cells[k + 1]].filter(Boolean).map(([c, r]) => [c - here[0], r - here[1]]);
    if (sides.length === 0) sides.push([1, 0]);
    if (sides.length === 1) sides.push([-sides[0][0], -sides[0][1]]);
    paintCell(here, sides);
  });
}

function drawRivers(pixels, width, height, frame, cell, colour) {
  for (const river of landscapeData.rivers) drawRiver(pixels, width, height, riverCells(river, frame, cell), cell, colour);
}

// The class (or landscape) each cell gets by the majority of its pixels, lowest on ties,
// as the program reads the pictures.
function cellMajority(pixels, width, cell, gridWidth, gridHeight, valueOf, count) {
  const result = new Uint8Array(gridWidth * gridHeight);
  for (let j = 0; j < gridHeight; ++j)
    for (let i = 0; i < gridWidth; ++i) {
      const counts = new Array(count + 1).fill(0);
      for (let px = 0; px < cell; ++px)
        for (let py = 0; py < cell; ++py) {
          const v = valueOf(pixels[(j * cell + py) * width + i * cell + px]);
          if (v >= 1 && v <= count) ++counts[v];
        }
      let best = 1;
      for (let k = 2; k <= count; ++k) if (counts[k] > counts[best]) best = k;
      result[j * gridWidth + i] = best;
    }
  return result;
}

// For every landscape the pixel farthest (in chessboard steps) from any other colour,
// so the sample point stays on that landscape however the polygons are redrawn.
function samplePoints(raster, width, height, count) {
  const points = [];
  for (let k = 0; k < count; ++k) {
    const dist = new Int32Array(width * height);
    const big = width + height;
    for (let y = 0; y < height; ++y)
      for (let x = 0; x < width; ++x) {
        const i = y * width + x;
        if (raster[i] !== k) continue;
        let d = big;
        if (x === 0 || y === 0) d = 1;
        else d = Math.min(d, dist[i - 1] + 1, dist[i - width] + 1, dist[i - width - 1] + 1, x + 1 < width ? dist[i - width + 1] + 1 : 1);
        dist[i] = d;
      }
    let best = -1;
    let bestDist = 0;
    for (let y = height - 1; y >= 0; --y)
      for (let x = width - 1; x >= 0; --x) {
        const i = y * width + x;
        if (raster[i] !== k) continue;
        let d = dist[i];
        if (x === width - 1 || y === height - 1) d = 1;
        else d = Math.min(d, dist[i + 1] + 1, dist[i + width] + 1, dist[i + width + 1] + 1, x > 0 ? dist[i + width - 1] + 1 : 1);
        dist[i] = d;
        if (d >= bestDist) {
          bestDist = d;
          best = i;
        }
      }
    if (best < 0) throw new Error(`landscape ${landscapeData.landscapes[k].en} covers no pixel`);
    points.push({ x: best % width, y: Math.floor(best / width), depth: bestDist });
  }
  return points;
}

function nearestCell(map, gridWidth, gridHeight, column, row, accept) {
  for (let radius = 0; radius < Math.max(gridWidth, gridHeight); ++radius)
    for (let dr = -radius; dr <= radius; ++dr)
      for (let dc = -radius; dc <= radius; ++dc) {
        if (Math.max(Math.abs(dc), Math.abs(dr)) !== radius) continue;
        const c = column + dc;
        const r = row + dr;
        if (c >= 0 && r >= 0 && c < gridWidth && r < gridHeight && accept(map[r * gridWidth + c])) return [c, r];
      }
  return null;
}

function startRectangle(frame, home, cell, gridWidth, gridHeight) {
  const [west, south, east, north] = home;
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  for (let t = 0; t <= 20; ++t) {
    const lon = west + ((east - west) * t) / 20;
    const lat = south + ((north - south) * t) / 20;
    for (const [a, b] of [[lon, south], [lon, north], [west, lat], [east, lat]]) {
      const [x, y] = frame.toPixel(a, b);
      minX = Math.min(minX, x); maxX = Math.max(maxX, x);
      minY = Math.min(minY, y); maxY = Math.max(maxY, y);
    }
  }
  const column = Math.max(0, Math.floor(minX / cell));
  const row = Math.max(0, Math.floor(minY / cell));
  const columns = Math.min(gridWidth, Math.ceil(maxX / cell)) - column;
  const rows = Math.min(gridHeight, Math.ceil(maxY / cell)) - row;
  return { column, row, columns, rows };
}

// The coefficient is also the field's settled density in both methods; each file scales
// them so that its fields keep distinct shades and the tension plot stays in its frame.
function scaled(coefficient, file) {
  return Math.round(coefficient * scenarioData.coefficientScale[file.language] * 1000) / 1000;
}

function number(value) {
  return Number.isInteger(value) ? `${value}.0` : String(value);
}

function main() {
  const outDir = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'data'));
  console.log(makeScenario(outDir).join('\n'));
}

function makeScenario(outDir) {
  const { width, height } = scenarioData.frame;
  const cell = scenarioData.cell;
  const gridWidth = Math.floor((width - 1) / cell);
  const gridHeight = Math.floor((height - 1) / cell);
  const frame = makeFrame(makeProjection(scenarioData.projection.centreLon, scenarioData.projection.centreLat), scenarioData.frame);
  const landscapes = landscapeData.landscapes;

  const raster = buildLandscapes(frame, width, height);
  const palette = buildPalette();
  const landscapePixels = raster.map((k) => landscapes[k].index);
  const classFirst = scenarioData.classes.first;
  const communicationPixels = raster.map((k) => classFirst + landscapes[k].class);
  drawRivers(communicationPixels, width, height, frame, cell, classFirst + landscapeData.riverClass);

  fs.mkdirSync(outDir, { recursive: true });
  const files = scenarioData.files[0];
  fs.writeFileSync(path.join(outDir, files.landscape), encodePcx(landscapePixels, width, height, palette));
  fs.writeFileSync(path.join(outDir, files.communication), encodePcx(communicationPixels, width, height, palette));

  const classCount = Math.min(24, scenarioData.classes.last - classFirst + 1);
  const classMap = cellMajority(communicationPixels, width, cell, gridWidth, gridHeight, (c) => c - classFirst, classCount);
  const landscapeMap = cellMajority(raster, width, cell, gridWidth, gridHeight, (k) => k + 1, landscapes.length);

  const samples = samplePoints(raster, width, height, landscapes.length);
  const seaNumber = landscapes.findIndex((l) => l.key === landscapeData.sea) + 1;
  const mountainNumber = landscapes.findIndex((l) => l.key === 'mountains') + 1;
  const report = [];
  report.push(`grid ${gridWidth} x ${gridHeight} cells of ${cell} px`);
  landscapes.forEach((l, k) => {
    const cells = landscapeMap.filter((v) => v === k + 1).length;
    report.push(`landscape ${k + 1} ${l.en}: sample (${samples[k].x}, ${samples[k].y}) depth ${samples[k].depth}, ${cells} cells`);
  });
  const classCells = new Array(classCount + 1).fill(0);
  classMap.forEach((v) => ++classCells[v]);
  report.push(`classes: ${classCells.slice(1).map((n, k) => `${k + 1}:${n}`).join(' ')}`);

  const order = scenarioData.coefficientOrder;
  if (order.join() !== landscapes.map((l) => l.key).join()) throw new Error('coefficientOrder must list the landscapes in file order');
  const ethnoses = scenarioData.ethnoses.map((e) => {
    const rect = startRectangle(frame, e.home, cell, gridWidth, gridHeight);
    let mask = 0;
    for (const key of e.allow) mask |= 1 << order.indexOf(key);
    let allowed = 0;
    for (let r = rect.row; r < rect.row + rect.rows; ++r)
      for (let c = rect.column; c < rect.column + rect.columns; ++c) if (mask & (1 << (landscapeMap[r * gridWidth + c] - 1))) ++allowed;
    if (allowed === 0) throw new Error(`${e.en}: no allowed cell in the start rectangle`);
    report.push(`ethnos ${e.en}: cells ${rect.column}+${rect.columns}, ${rect.row}+${rect.rows}, mask ${mask.toString(16).toUpperCase()}, ${allowed} allowed cells`);
    return { ...e, rect, mask };
  });

  const taken = new Set();
  const cities = scenarioData.cities.map((city) => {
    const [x, y] = frame.toPixel(city.lon, city.lat);
    let column = Math.floor(x / cell);
    let row = Math.floor(y / cell);
    if (column < 0 || row < 0 || column >= gridWidth || row >= gridHeight) throw new Error(`${city.en} lies outside the grid`);
    // A coastal city whose cell is mostly sea moves to the nearest land cell, a lowland one
    // if there is one next to it.
    const lowland = nearestCell(landscapeMap, gridWidth, gridHeight, column, row, (v) => v !== seaNumber && v !== mountainNumber);
    const near = lowland && Math.max(Math.abs(lowland[0] - column), Math.abs(lowland[1] - row)) <= 1;
    const onLand = landscapeMap[row * gridWidth + column] !== seaNumber ? [column, row]
      : near ? lowland : nearestCell(landscapeMap, gridWidth, gridHeight, column, row, (v) => v !== seaNumber);
    if (onLand[0] !== column || onLand[1] !== row) report.push(`city ${city.en}: cell (${column}, ${row}) is sea, moved to (${onLand[0]}, ${onLand[1]})`);
    [column, row] = onLand;
    const key = `${column},${row}`;
    if (taken.has(key)) throw new Error(`${city.en} shares its cell with another city`);
    taken.add(key);
    return { ...city, column, row };
  });

  const texts = {
    en: { language: 'English', square: 'square', landscapes: 'Landscapes:', ethnoses: 'Ethnoses:', cities: 'Cities:' },
    ru: { language: 'Русский', square: 'квадрат', landscapes: 'Ландшафты:', ethnoses: 'Этносы:', cities: 'Города:' },
  };
  for (const file of scenarioData.files) {
    const t = texts[file.language];
    const lines = [
      t.language,
      file.communication,
      `${classFirst} ${scenarioData.classes.last} ${scenarioData.classes.valueFirst} ${scenarioData.classes.valueLast}`,
      file.landscape,
      `${width} ${height}`,
      t.square,
      `${cell} ${cell}`,
      file.method,
      file.years,
      t.landscapes,
    ];
    const name = (text) => {
      // Names fill at most 41 bytes; the reader would split a longer one.
      if (toCp866(text).length > 41) throw new Error(`name too long: ${text}`);
      return text;
    };
    landscapes.forEach((l, k) => lines.push(name(l[file.language]), `${samples[k].x} ${samples[k].y} 1.0`));
    lines.push(t.ethnoses);
    for (const e of ethnoses) {
      const { column, row, columns, rows } = e.rect;
      const rect = [column * cell, row * cell, (column + columns) * cell, (row + rows) * cell];
      lines.push(name(e[file.language]), `${rect.join(' ')} ${e.mask.toString(16).toUpperCase()} ${number(e.delay[file.language])} ${e.coefficients.map((c) => number(scaled(c, file))).join(' ')}`);
    }
    lines.push(t.cities);
    for (const c of cities) lines.push(name(c[file.language]), `${c.column} ${c.row}`);
    fs.writeFileSync(path.join(outDir, file.name), toCp866(lines.map((l) => `${l}\r\n`).join('')));
  }
  return report;
}

if (require.main === module) main();

module.exports = { makeScenario, drawRiver, cellMajority };
