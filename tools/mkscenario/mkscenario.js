'use strict';
// Makes a dorov scenario from a configuration: the landscape and communication pictures
// (PCX) and the scenario files, from Natural Earth land (world-atlas) and the region's own
// landscapes, rivers, ethnoses and cities; then has dorov check every file it wrote.
//   dorov-mkscenario [--dorov PATH | --no-check] CONFIG.json OUTDIR

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { makeMapFrame } = require('./lib/projection');
const { fillRings, cellChain } = require('./lib/raster');
const { encodePcx } = require('./lib/pcx');
const { toCp866, transliterate } = require('./lib/cp866');
const { textWidth } = require('./lib/font');
const { makePreview } = require('./lib/preview');
const { outputProblems, writeOutputs } = require('./lib/files');
const { readConfig, nameProblems, classRange, ConfigError, DefaultPalette } = require('./lib/config');
const { makeGeoreference } = require('./lib/georeference');
const { InputError, readGeoJson, polygonsOf, linesOf, notPolygons, notLines, landRings, readCities, readRaster, resetLimits } = require('./lib/geodata');

// Right of the map the screen holds the ethnos legend, the city panel (down to y = 277) and
// the tension plot, 210 pixels wide from the map's last column, its title 120 pixels above
// the map's bottom row; below the map the landscape legend, five entries to a column.
const ScreenWidth = 640;
const ScreenHeight = 480;
const TensionPlotReach = 210;
const CityPanelBottom = 277;
const TensionTitleRise = 120;

function colourOf(value) {
  if (Array.isArray(value)) return value.slice();
  return [1, 3, 5].map((at) => parseInt(value.slice(at, at + 2), 16));
}

// Palette entries for the landscapes: the configured ones, the rest the next free entries
// from 216 on.
function landscapeIndices(config) {
  const classes = classRange(config);
  const taken = new Set();
  for (const key of Object.keys(config.palette || DefaultPalette)) if (key !== 'fill') taken.add(Number(key));
  for (let i = classes.first; i <= classes.last; ++i) taken.add(i);
  const kinds = config.landscapes.kinds;
  kinds.forEach((kind) => kind.index !== undefined && taken.add(kind.index));
  let next = 216;
  return kinds.map((kind, k) => {
    if (kind.index !== undefined) return kind.index;
    while (taken.has(next)) ++next;
    if (next > 255) throw new ConfigError([`landscapes.kinds[${k}]: no free palette entry is left; give "index"`]);
    taken.add(next);
    return next;
  });
}

function buildPalette(config, indices) {
  const entries = config.palette || DefaultPalette;
  const fill = colourOf(entries.fill || [0, 0, 0]);
  const palette = [];
  for (let i = 0; i < 256; ++i) {
    if (i < 216) palette.push([51 * Math.floor(i / 36), 51 * (Math.floor(i / 6) % 6), 51 * (i % 6)]);
    else palette.push(fill.slice());
  }
  for (const [index, colour] of Object.entries(entries)) if (index !== 'fill') palette[Number(index)] = colourOf(colour);
  config.landscapes.kinds.forEach((kind, k) => {
    palette[indices[k]] = colourOf(kind.colour);
  });
  const classes = classRange(config);
  for (const [k, colour] of Object.entries(classes.colours)) palette[classes.first + Number(k)] = colourOf(colour);
  return palette;
}

// The map's extent in lon/lat and a margin around it, where land polygons may matter.
function neighbourhoodOf(map) {
  let west = Infinity, south = Infinity, east = -Infinity, north = -Infinity;
  const step = 4;
  for (let y = 0; y <= map.height; y += step)
    for (let x = 0; x <= map.width; x += step) {
      const at = map.toLonLat(Math.min(x, map.width), Math.min(y, map.height));
      if (!at || !Number.isFinite(at[0]) || !Number.isFinite(at[1])) continue;
      west = Math.min(west, at[0]); east = Math.max(east, at[0]);
      south = Math.min(south, at[1]); north = Math.max(north, at[1]);
    }
  const margin = 10;
  if (!Number.isFinite(west)) return [-180, -90, 180, 90];
  return [Math.max(-180, west - margin), Math.max(-90, south - margin), Math.min(180, east + margin), Math.min(90, north + margin)];
}

// A closed ring with every edge cut into steps of at most `step` degrees in longitude and
// latitude (none without a step).
function densify(ring, step) {
  if (!step) return ring;
  const out = [];
  ring.forEach((a, k) => {
    const b = ring[(k + 1) % ring.length];
    const steps = Math.max(1, Math.ceil(Math.max(Math.abs(b[0] - a[0]), Math.abs(b[1] - a[1])) / step));
    for (let s = 0; s < steps; ++s) out.push([a[0] + ((b[0] - a[0]) * s) / steps, a[1] + ((b[1] - a[1]) * s) / steps]);
  });
  return out;
}

// The landscape of every map pixel, whether a polygon covered it (false where land kept the
// base landscape) and how many raster pixels took the nearest named colour.
function buildLandscapes(config, baseDir, map) {
  const { width, height, toPixel } = map;
  const land = config.landscapes;
  const keys = land.kinds.map((k) => k.key);
  if (land.raster !== undefined) return { ...readRaster(land, baseDir, keys, width, height), covered: null };
  const sea = keys.indexOf(land.sea);
  const base = keys.indexOf(land.base);
  const raster = new Uint8Array(width * height).fill(sea);
  const covered = new Uint8Array(width * height);
  const neighbourhood = config.region.landBox || neighbourhoodOf(map);
  const centre = map.toLonLat(width / 2, height / 2);
  fillRings(raster, width, height, landRings(config.region.land || '50m', baseDir, toPixel, neighbourhood, centre), (i) => {
    raster[i] = raster[i] === sea ? base : sea;
  });
  const isLand = raster.map((v) => (v === sea ? 0 : 1));
  const project = (ring) => densify(ring, land.edgeStep).map(([lon, lat]) => toPixel(lon, lat));
  const paint = (k, rings) =>
    fillRings(raster, width, height, rings, (i) => {
      if (isLand[i]) {
        raster[i] = k;
        covered[i] = 1;
      }
    });
  const problems = [];
  land.paint.forEach((layer, n) => {
    if (layer.geojson === undefined) {
      const k = keys.indexOf(layer.landscape);
      for (const polygon of layer.polygons) paint(k, [project(polygon)]);
      return;
    }
    readGeoJson(baseDir, layer.geojson, `landscapes.paint[${n}]`, layer.crs).forEach((feature, f) => {
      const where = `landscapes.paint[${n}]: ${layer.geojson} feature ${f}`;
      const value = feature.properties && feature.properties[layer.property];
      const key = layer.values ? layer.values[String(value)] : value;
      const k = keys.indexOf(key);
      if (k < 0) {
        const known = layer.values ? `a value of "values" (${Object.keys(layer.values).join(', ')})` : `a landscape key (${keys.join(', ')})`;
        problems.push(`${where}: its "${layer.property}" is ${JSON.stringify(value)}, not ${known}`);
        return;
      }
      const polygons = polygonsOf(feature.geometry);
      if (polygons === null) {
        problems.push(`${where}: ${notPolygons(feature.geometry)}`);
        return;
      }
      for (const polygon of polygons) paint(k, polygon.map(project));
    });
  });
  // Lakes are cut out of the land last, into the sea's landscape (or the one named).
  const lakes = config.region.lakes;
  if (lakes) {
    const k = keys.indexOf(lakes.landscape || land.sea);
    readGeoJson(baseDir, lakes.geojson, 'region.lakes', lakes.crs).forEach((feature, f) => {
      const polygons = polygonsOf(feature.geometry);
      if (polygons === null) problems.push(`region.lakes: ${lakes.geojson} feature ${f} ${notPolygons(feature.geometry)}`);
      else for (const polygon of polygons) paint(k, polygon.map(project));
    });
  }
  if (problems.length > 0) throw new InputError(problems);
  return { raster, covered, snapped: 0 };
}

// The land cells of the base landscape that no polygon reached at all.
function uncoveredCells(covered, landscapeMap, base, width, cell, gridWidth, gridHeight) {
  const cells = [];
  for (let r = 0; r < gridHeight; ++r)
    for (let c = 0; c < gridWidth; ++c) {
      if (landscapeMap[r * gridWidth + c] !== base) continue;
      let any = false;
      for (let py = 0; py < cell && !any; ++py)
        for (let px = 0; px < cell && !any; ++px) any = covered[(r * cell + py) * width + c * cell + px] === 1;
      if (!any) cells.push([c, r]);
    }
  return cells;
}

// Rivers follow the chain of cells along their course, as a 3-pixel band through the cell
// centres: every cell of the chain gets 15 of its 25 pixels, so the river wins the cell when
// the communication map takes each cell's majority colour. A thinner line would lose every
// cell it crosses to the land around it.
function riverCells(points, toPixel, cell) {
  const cells = [];
  const at = points.map(([lon, lat]) => toPixel(lon, lat).map((v) => Math.floor(v / cell)));
  for (let k = 0; k + 1 < at.length; ++k) {
    const chain = cellChain(at[k], at[k + 1]);
    if (cells.length > 0) chain.shift();
    cells.push(...chain);
  }
  return cells;
}

function drawRiver(pixels, width, height, cells, cell, colour) {
  const put = (x, y) => {
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[y * width + x] = colour;
  };
  const middle = Math.floor((cell - 1) / 2);
  // The centre's 3 x 3 block and, towards each given side, the rest of the band to the edge.
  const paintCell = ([c, r], sides) => {
    const cx = c * cell + middle;
    const cy = r * cell + middle;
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

function riverLines(config, baseDir) {
  const rivers = config.rivers;
  if (!rivers) return [];
  const lines = (rivers.lines || []).map((line) => line.points);
  if (rivers.geojson !== undefined) {
    const problems = [];
    readGeoJson(baseDir, rivers.geojson, 'rivers.geojson', rivers.crs).forEach((feature, f) => {
      const found = linesOf(feature.geometry);
      if (found === null) problems.push(`rivers.geojson: ${rivers.geojson} feature ${f} ${notLines(feature.geometry)}`);
      else lines.push(...found);
    });
    if (problems.length > 0) throw new InputError(problems);
  }
  return lines;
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
function samplePoints(raster, width, height, kinds) {
  const points = [];
  for (let k = 0; k < kinds.length; ++k) {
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
    if (best < 0) throw new InputError(`landscapes.kinds[${k}]: the landscape "${kinds[k].key}" covers no pixel of the map`);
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

function startRectangle(toPixel, home, cell, gridWidth, gridHeight) {
  const [west, south, east, north] = home;
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  for (let t = 0; t <= 20; ++t) {
    const lon = west + ((east - west) * t) / 20;
    const lat = south + ((north - south) * t) / 20;
    for (const [a, b] of [[lon, south], [lon, north], [west, lat], [east, lat]]) {
      const [x, y] = toPixel(a, b);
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

// The coefficient is also the field's settled density in both methods; each file may scale
// them so that its fields keep distinct shades and the tension plot stays in its frame.
function scaled(coefficient, file) {
  return Math.round(coefficient * (file.coefficientScale ?? 1) * 1000) / 1000;
}

function number(value) {
  return Number.isInteger(value) ? `${value}.0` : String(value);
}

const Texts = {
  en: { language: 'English', square: 'square', landscapes: 'Landscapes:', ethnoses: 'Ethnoses:', cities: 'Cities:', quick: 'quick method', precise: 'precise method' },
  ru: { language: 'Русский', square: 'квадрат', landscapes: 'Ландшафты:', ethnoses: 'Этносы:', cities: 'Города:', quick: 'быстрый метод', precise: 'точный метод' },
};

// What the screen cannot show of this map, said before anyone runs it.
function layoutWarnings(width, height, kinds, ethnoses) {
  const warnings = [];
  const right = width + 39;
  if (right + TensionPlotReach > ScreenWidth - 1)
    warnings.push(`warning: the map is ${width} px wide; the tension plot right of it is cut at the screen's edge beyond ${ScreenWidth - 1 - TensionPlotReach - 39} px`);
  // The title's top row is the map's bottom row (height + 24) less 120; the last ethnos
  // strip of the legend ends at 11 * ethnoses + 28.
  const shortest = CityPanelBottom + TensionTitleRise - 24 + 1;
  if (height < shortest) {
    const legend = height + 24 - TensionTitleRise <= 11 * ethnoses + 28 ? ' and the ethnos legend' : '';
    warnings.push(`warning: the map is ${height} px tall; the tension plot right of it runs over the city panel${legend} on maps less than ${shortest} px tall`);
  }
  const legendRows = Math.min(5, kinds);
  const legendBottom = height + 24 + 7 + 12 * (legendRows - 1) + 12;
  if (legendBottom > ScreenHeight - 1)
    warnings.push(`warning: the map is ${height} px tall; the landscape legend below it is cut at the screen's bottom (${legendRows} rows fit up to ${ScreenHeight - 1 - 24 - 7 - 12 * legendRows} px)`);
  if (ethnoses > 6) warnings.push(`warning: ${ethnoses} ethnoses; from the 7th on the ethnos legend runs into the city panel's heading`);
  return warnings;
}

// The title block of the first screen stays right of the map from x = MapRight + 20, over
// the rows of the landscape legend below it; names that reach it are covered. `names`: the
// landscapes' names as the scenario file holds them.
function titleWarnings(width, names) {
  const titleLeft = width + 39 + 20;
  const covered = names.filter((name, k) => 80 + 150 * Math.floor(k / 5) + 30 + textWidth(name) > titleLeft);
  if (covered.length === 0) return [];
  return [`warning: the map is ${width} px wide; the title block right of it (from x = ${titleLeft}) covers the landscape legend's ${covered.map((n) => `"${n}"`).join(', ')}: make the map wider or the names shorter`];
}

const MaxCells = 16383;

// Every file the configuration makes, with what names it (for problems).
function plannedOutputs(config) {
  const outputs = [
    { name: config.pictures.landscape, what: 'pictures.landscape' },
    { name: config.pictures.communication, what: 'pictures.communication' },
  ];
  config.files.forEach((file, f) => {
    outputs.push({ name: file.name, what: `files[${f}].name` });
    outputs.push({ name: georeferenceName(file.name), what: `the georeference of files[${f}]` });
    outputs.push({ name: previewName(file.name), what: `the preview of files[${f}]` });
  });
  return outputs;
}

// The names of every language a file is written in, as code page 866 can hold them:
// transliterated where needed (said once per name), every name that cannot be held named.
function scenarioNames(config, cities) {
  const languages = [...new Set(config.files.map((f) => f.language))];
  const problems = [];
  const listing = [];
  const said = new Set();
  const written = new Map();
  const check = (item, where) => {
    for (const language of languages) {
      const original = item[language];
      if (original === undefined || written.has(original)) continue;
      const { text, changed, missing } = transliterate(original);
      if (missing.length > 0) {
        problems.push(`${where}.${language}: "${original}" has ${missing.map((ch) => JSON.stringify(ch)).join(', ')}, which code page 866 lacks and no rule spells`);
        continue;
      }
      const bytes = toCp866(text).length;
      if (bytes > 41) problems.push(`${where}.${language}: "${original}" is ${bytes} characters long; a name holds at most 41`);
      if (changed && !said.has(original)) {
        said.add(original);
        listing.push(`name "${original}" is written "${text}"`);
      }
      written.set(original, text);
    }
  };
  config.landscapes.kinds.forEach((kind, k) => check(kind, `landscapes.kinds[${k}]`));
  config.ethnoses.forEach((ethnos, e) => check(ethnos, `ethnoses[${e}]`));
  cities.forEach((city) => check(city, city.place));
  return { problems, listing, written: (text) => written.get(text) ?? text };
}

// The map's extent in lon/lat, from points along its border and inside.
function extentOf(map, right, bottom) {
  let west = Infinity, south = Infinity, east = -Infinity, north = -Infinity;
  const steps = 40;
  for (let a = 0; a <= steps; ++a)
    for (let b = 0; b <= steps; ++b) {
      const at = map.toLonLat((right * a) / steps, (bottom * b) / steps);
      if (!at || !Number.isFinite(at[0]) || !Number.isFinite(at[1])) continue;
      west = Math.min(west, at[0]); east = Math.max(east, at[0]);
      south = Math.min(south, at[1]); north = Math.max(north, at[1]);
    }
  const d = (v) => Number(v.toFixed(2));
  return `lon ${d(west)}..${d(east)}, lat ${d(south)}..${d(north)}`;
}

// Writes the pictures, scenario files, georeferences and previews into outDir; returns the
// report lines. Every problem of a kind is found before any file is written.
function makeScenario({ config, baseDir }, outDir) {
  resetLimits();
  const outputTrouble = outputProblems(outDir, plannedOutputs(config));
  if (outputTrouble.length > 0) throw new InputError(outputTrouble);
  const map = makeMapFrame(config.region);
  const { width, height, toPixel } = map;
  const cell = config.region.cell;
  const gridWidth = Math.floor((width - 1) / cell);
  const gridHeight = Math.floor((height - 1) / cell);
  if (gridWidth < 1 || gridHeight < 1) throw new ConfigError([`region.cell: a cell of ${cell} px leaves no whole cell on a ${width} x ${height} map`]);
  if (gridWidth * gridHeight > MaxCells)
    throw new ConfigError([`region.cell: a cell of ${cell} px makes ${gridWidth} x ${gridHeight} = ${gridWidth * gridHeight} cells on a ${width} x ${height} map; a scenario holds at most ${MaxCells}: make the cells larger or the map smaller`]);
  const extent = extentOf(map, gridWidth * cell, gridHeight * cell);
  const kinds = config.landscapes.kinds;
  const keys = kinds.map((k) => k.key);
  const cityList = readCities(config.cities, baseDir);
  if (cityList.length > 150) throw new InputError(`cities: ${cityList.length} cities; a scenario holds at most 150`);
  const names = nameProblems(config, cityList, (c) => cityList[c].place);
  if (names.length > 0) throw new ConfigError(names);
  const naming = scenarioNames(config, cityList);
  if (naming.problems.length > 0) throw new InputError(naming.problems);

  const indices = landscapeIndices(config);
  const { raster, covered, snapped } = buildLandscapes(config, baseDir, map);
  const palette = buildPalette(config, indices);
  const landscapePixels = raster.map((k) => indices[k]);
  const classes = classRange(config);
  const communicationPixels = raster.map((k) => classes.first + kinds[k].class);
  for (const line of riverLines(config, baseDir))
    drawRiver(communicationPixels, width, height, riverCells(line, toPixel, cell), cell, classes.first + config.rivers.class);

  const classMap = cellMajority(communicationPixels, width, cell, gridWidth, gridHeight, (c) => c - classes.first, classes.count);
  const landscapeMap = cellMajority(raster, width, cell, gridWidth, gridHeight, (k) => k + 1, kinds.length);
  const samples = samplePoints(raster, width, height, kinds);
  const label = (item) => item.en || item.ru;

  const report = [];
  report.push(`map ${width} x ${height} px, grid ${gridWidth} x ${gridHeight} cells of ${cell} px`);
  kinds.forEach((l, k) => {
    const cells = landscapeMap.filter((v) => v === k + 1).length;
    report.push(`landscape ${k + 1} ${label(l)}: sample (${samples[k].x}, ${samples[k].y}) depth ${samples[k].depth}, ${cells} cells`);
  });
  if (snapped > 0) report.push(`raster: ${snapped} map pixels of colours landscapes.colours does not name took the nearest named colour`);
  if (covered) {
    const base = keys.indexOf(config.landscapes.base) + 1;
    const fell = uncoveredCells(covered, landscapeMap, base, width, cell, gridWidth, gridHeight);
    if (fell.length > 0 && config.landscapes.paint.length > 0) {
      const shown = fell.slice(0, 12).map(([c, r]) => `(${c}, ${r})`).join(' ');
      report.push(`base: ${fell.length} land cells no polygon reaches keep the base landscape "${config.landscapes.base}": ${shown}${fell.length > 12 ? ' ...' : ''}`);
    }
  }
  const classCells = new Array(classes.count + 1).fill(0);
  classMap.forEach((v) => ++classCells[v]);
  report.push(`classes: ${classCells.slice(1).map((n, k) => `${k + 1}:${n}`).join(' ')}`);

  const problems = [];
  const ethnoses = config.ethnoses.map((e, n) => {
    const rect = startRectangle(toPixel, e.home, cell, gridWidth, gridHeight);
    if (rect.columns < 1 || rect.rows < 1) {
      problems.push(`ethnoses[${n}].home: the box [${e.home.join(', ')}] lies outside the map, ${extent}`);
      return null;
    }
    let mask = 0;
    for (const key of e.allow) mask |= 1 << keys.indexOf(key);
    let allowed = 0;
    for (let r = rect.row; r < rect.row + rect.rows; ++r)
      for (let c = rect.column; c < rect.column + rect.columns; ++c) if (mask & (1 << (landscapeMap[r * gridWidth + c] - 1))) ++allowed;
    if (allowed === 0) problems.push(`ethnoses[${n}].home: no cell of the start rectangle is of a landscape in "allow"`);
    report.push(`ethnos ${label(e)}: cells ${rect.column}+${rect.columns}, ${rect.row}+${rect.rows}, mask ${mask.toString(16).toUpperCase()}, ${allowed} allowed cells`);
    return { ...e, rect, mask };
  });

  const seaNumber = config.landscapes.sea !== undefined ? keys.indexOf(config.landscapes.sea) + 1 : 0;
  const avoid = new Set((config.landscapes.cityAvoid || []).map((key) => keys.indexOf(key) + 1));
  const taken = new Map();
  const onGrid = (lon, lat) => {
    const [x, y] = toPixel(lon, lat) || [NaN, NaN];
    const column = Math.floor(x / cell);
    const row = Math.floor(y / cell);
    return column >= 0 && row >= 0 && column < gridWidth && row < gridHeight ? [column, row] : null;
  };
  const cities = cityList.map((city) => {
    const at = onGrid(city.lon, city.lat);
    if (!at) {
      const swapped = onGrid(city.lat, city.lon) ? ': longitude and latitude swapped?' : '';
      problems.push(`${city.place} (${label(city)}): lon ${city.lon}, lat ${city.lat} lies outside the map, ${extent}${swapped}`);
      return null;
    }
    let [column, row] = at;
    let movedFrom;
    // A coastal city whose cell is mostly sea moves to the nearest land cell, one of a
    // landscape it does not avoid if there is one next to it.
    if (landscapeMap[row * gridWidth + column] === seaNumber) {
      const lowland = nearestCell(landscapeMap, gridWidth, gridHeight, column, row, (v) => v !== seaNumber && !avoid.has(v));
      const near = lowland && Math.max(Math.abs(lowland[0] - column), Math.abs(lowland[1] - row)) <= 1;
      const onLand = near ? lowland : nearestCell(landscapeMap, gridWidth, gridHeight, column, row, (v) => v !== seaNumber);
      if (!onLand) {
        problems.push(`${city.place} (${label(city)}): the map has no land cell`);
        return null;
      }
      report.push(`city ${label(city)}: cell (${column}, ${row}) is sea, moved to (${onLand[0]}, ${onLand[1]})`);
      movedFrom = [column, row];
      [column, row] = onLand;
    }
    const key = `${column},${row}`;
    if (taken.has(key)) problems.push(`${city.place} (${label(city)}): shares the cell (${column}, ${row}) with ${taken.get(key)}`);
    else taken.set(key, label(city));
    return { ...city, column, row, movedFrom };
  });
  if (problems.length > 0) throw new InputError(problems);
  report.push(...naming.listing);
  report.push(...layoutWarnings(width, height, kinds.length, ethnoses.length));

  const outputs = [];
  const pictures = config.pictures;
  outputs.push({ name: pictures.landscape, bytes: encodePcx(landscapePixels, width, height, palette) });
  outputs.push({ name: pictures.communication, bytes: encodePcx(communicationPixels, width, height, palette) });
  report.push(`wrote ${pictures.landscape} and ${pictures.communication}`);
  const riverPixel = config.rivers ? classes.first + config.rivers.class : -1;

  config.files.forEach((file, f) => {
    const t = Texts[file.language];
    const name = (item) => naming.written(item[file.language]);
    const years = file.years;
    const lines = [
      t.language,
      pictures.communication,
      `${classes.first} ${classes.last} ${classes.valueFirst} ${classes.valueLast}`,
      pictures.landscape,
      `${width} ${height}`,
      t.square,
      `${cell} ${cell}`,
      t[file.method],
      `${years.start} ${years.end} ${years.redraw}`,
      t.landscapes,
    ];
    kinds.forEach((l, k) => lines.push(name(l), `${samples[k].x} ${samples[k].y} 1.0`));
    lines.push(t.ethnoses);
    ethnoses.forEach((e) => {
      const { column, row, columns, rows } = e.rect;
      const rect = [column * cell, row * cell, (column + columns) * cell, (row + rows) * cell];
      const delay = e.maxBirthDelay ?? file.maxBirthDelay ?? years.end - years.start;
      const coefficients = keys.map((key) => number(scaled(e.coefficients[key], file)));
      lines.push(name(e), `${rect.join(' ')} ${e.mask.toString(16).toUpperCase()} ${number(delay)} ${coefficients.join(' ')}`);
    });
    lines.push(t.cities);
    for (const c of cities) lines.push(name(c), `${c.column} ${c.row}`);
    outputs.push({ name: file.name, bytes: toCp866(lines.map((l) => `${l}\r\n`).join('')) });
    report.push(`wrote ${file.name} (${file.language === 'en' ? 'English' : 'Russian'}, ${file.method} method, years ${years.start} to ${years.end})`);
    report.push(...titleWarnings(width, kinds.map(name)));
    const geo = makeGeoreference({
      scenario: file.name,
      settings: config.region.projection,
      map,
      cell,
      columns: gridWidth,
      rows: gridHeight,
      cities: cities.map((c) => ({ name: c[file.language], lon: c.lon, lat: c.lat, column: c.column, row: c.row, movedFrom: c.movedFrom })),
    });
    if (geo) {
      const geoName = georeferenceName(file.name);
      outputs.push({ name: geoName, bytes: Buffer.from(`${JSON.stringify(geo)}\n`) });
      report.push(`wrote ${geoName}${geo.projection.proj ? '' : ' (no PROJ string: PROJ has no projection of the same formulas)'}`);
    } else report.push(`warning: the projection has no inverse on every cell corner; no georeference for ${file.name}`);
    const preview = makePreview({
      width, height, cell, gridWidth, gridHeight, geo,
      pixel: (i) => palette[landscapePixels[i]],
      river: (i) => communicationPixels[i] === riverPixel,
      cities: cities.map((c) => ({ name: c[file.language], column: c.column, row: c.row })),
      legend: kinds.map((l, k) => ({ name: l[file.language], colour: palette[indices[k]] })),
    });
    outputs.push({ name: previewName(file.name), bytes: preview });
    report.push(`wrote ${previewName(file.name)}`);
    if (f === 0 && file.name.length > 41) report.push('warning: a scenario name longer than 41 characters cannot be given to dorov');
  });
  writeOutputs(outDir, outputs);
  return report;
}

// NAME.ter -> NAME-preview.png
function previewName(scenarioName) {
  return `${scenarioName.replace(/\.ter$/i, '')}-preview.png`;
}

// NAME.ter -> NAME.geo.json
function georeferenceName(scenarioName) {
  return `${scenarioName.replace(/\.ter$/i, '')}.geo.json`;
}

// The dorov that checks what was written: the one named, the one beside this tool (as
// installed), one in the source tree's build directory, or the one on the PATH.
function findDorov(named, toolDir) {
  if (named) return fs.existsSync(named) ? path.resolve(named) : null;
  const candidates = [
    path.join(toolDir, 'dorov'),
    path.join(__dirname, '..', '..', 'build', 'src', 'dorov', 'dorov'),
    path.join(__dirname, '..', '..', 'build', 'src', 'dorov', 'program', 'dorov'),
    ...(process.env.PATH || '').split(path.delimiter).filter(Boolean).map((dir) => path.join(dir, 'dorov')),
  ];
  return candidates.find((file) => {
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return fs.statSync(file).isFile();
    } catch {
      return false;
    }
  }) || null;
}

// Runs `dorov --check` on every file written; returns its findings or throws with them.
function checkWithDorov(dorov, outDir, files) {
  const lines = [];
  for (const file of files) {
    try {
      const out = execFileSync(dorov, ['--check', file.name], { cwd: outDir, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
      const last = out.trim().split('\n').pop();
      lines.push(`dorov --check ${file.name}: ${last}`);
    } catch (error) {
      if (error.status === undefined || error.status === null) throw new InputError(`dorov (${dorov}) could not be run: ${error.message}`);
      const said = `${error.stdout || ''}${error.stderr || ''}`.trim();
      throw new InputError(`dorov --check ${file.name} failed (status ${error.status}):\n${said}`);
    }
  }
  return lines;
}

const Usage = `usage: dorov-mkscenario [--dorov PATH | --no-check] CONFIG.json OUTDIR
Makes the pictures and scenario files CONFIG.json describes in OUTDIR, then checks every
scenario file with dorov --check (dorov: PATH, $DOROV, beside this tool, the build tree
or the PATH).`;

function parseArguments(argv) {
  const options = { dorov: process.env.DOROV || null, check: true, positional: [] };
  for (let k = 0; k < argv.length; ++k) {
    const arg = argv[k];
    if (arg === '--dorov') {
      if (k + 1 >= argv.length) throw new UsageError('--dorov needs a path');
      options.dorov = argv[++k];
    } else if (arg === '--no-check') options.check = false;
    else if (arg === '-h' || arg === '--help') options.help = true;
    else if (arg.startsWith('-') && arg !== '-') throw new UsageError(`unknown option ${arg}`);
    else options.positional.push(arg);
  }
  if (!options.help && options.positional.length !== 2) throw new UsageError('needs CONFIG.json and OUTDIR');
  return options;
}

class UsageError extends Error {}

function main(argv = process.argv.slice(2), toolDir = path.dirname(path.resolve(process.argv[1] || __filename))) {
  let options;
  try {
    options = parseArguments(argv);
  } catch (error) {
    console.error(`dorov-mkscenario: ${error.message}\n${Usage}`);
    return 2;
  }
  if (options.help) {
    console.log(Usage);
    return 0;
  }
  const [configFile, outDir] = options.positional;
  try {
    const loaded = readConfig(configFile);
    let dorov = null;
    if (options.check) {
      dorov = findDorov(options.dorov, toolDir);
      if (!dorov) throw new InputError(`cannot find dorov to check the scenario${options.dorov ? ` (${options.dorov} does not exist)` : ''}: give --dorov PATH or set DOROV, or --no-check to skip the check`);
    }
    console.log(makeScenario(loaded, outDir).join('\n'));
    if (dorov) console.log(checkWithDorov(dorov, path.resolve(outDir), loaded.config.files).join('\n'));
    return 0;
  } catch (error) {
    if (error instanceof ConfigError) {
      console.error(`dorov-mkscenario: ${configFile}:\n${error.problems.map((p) => `  ${p}`).join('\n')}`);
      return 1;
    }
    if (error instanceof InputError) {
      if (error.problems.length === 1) console.error(`dorov-mkscenario: ${error.problems[0]}`);
      else console.error(`dorov-mkscenario: ${error.problems.length} problems:\n${error.problems.map((p) => `  ${p}`).join('\n')}`);
      return 1;
    }
    throw error;
  }
}

if (require.main === module) process.exitCode = main();

module.exports = { makeScenario, drawRiver, cellMajority, layoutWarnings, titleWarnings, main, findDorov };
