'use strict';
// GIS inputs and outputs of the maker: names code page 866 cannot hold, coordinate systems,
// Shapefiles, CSV dialects, class codes, snapped colours, lakes, the preview, and hostile
// configurations and GeoJSON that must end in a problem named, never a crash or a file.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { tool, skip, withTempDir, decodePcx, scenarioLines, squareIsland, make } = require('./fixtures');

const haveOgr = (() => {
  try {
    execFileSync('ogr2ogr', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();

const picture = (dir, out, name = 'il.pcx') => fs.readFileSync(path.join(dir, out, name));
const geoJson = (features, extra = {}) => JSON.stringify({ type: 'FeatureCollection', ...extra, features });
const polygon = (ring, properties = {}) => ({ type: 'Feature', properties, geometry: { type: 'Polygon', coordinates: [ring] } });

test('names code page 866 cannot hold are transliterated once each; the sidecar keeps the original', { skip }, () => {
  withTempDir((dir) => {
    const cfg = squareIsland(dir);
    cfg.cities[0].en = 'São Paulo';
    cfg.cities[1].en = 'Zürich';
    cfg.landscapes.kinds[2].en = 'Łąka–Øre';
    cfg.files.push({ ...cfg.files[0], name: 'island2.ter' });
    const report = make(cfg, dir);
    assert.deepEqual(report.filter((l) => l.startsWith('name ')), ['name "Łąka–Øre" is written "Laka-Ore"', 'name "São Paulo" is written "Sao Paulo"', 'name "Zürich" is written "Zurich"']);
    const lines = scenarioLines(path.join(dir, 'out', 'island.ter'));
    assert.deepEqual(lines.slice(lines.indexOf('Cities:')), ['Cities:', 'Sao Paulo', '7 2', 'Zurich', '3 6', '']);
    assert.ok(lines.includes('Laka-Ore'));
    const geo = JSON.parse(fs.readFileSync(path.join(dir, 'out', 'island.geo.json'), 'utf8'));
    assert.deepEqual(geo.cities.map((c) => c.name), ['São Paulo', 'Zürich']);
  });
});

test('land in Web Mercator metres, named by the file or by the configuration, makes the pictures of degrees', { skip }, () => {
  withTempDir((dir) => {
    const cfg = squareIsland(dir);
    make(cfg, dir, path.join(dir, 'degrees'));
    const proj4 = require('proj4');
    const ring = [[2, 2], [8, 2], [8, 8], [2, 8], [2, 2]].map((p) => proj4('EPSG:4326', 'EPSG:3857', p));
    fs.writeFileSync(path.join(dir, 'named.geojson'), geoJson([polygon(ring)], { crs: { type: 'name', properties: { name: 'urn:ogc:def:crs:EPSG::3857' } } }));
    fs.writeFileSync(path.join(dir, 'plain.geojson'), geoJson([polygon(ring)]));
    cfg.region.land = { geojson: 'named.geojson' };
    make(cfg, dir, path.join(dir, 'named'));
    cfg.region.land = { geojson: 'plain.geojson', crs: 'EPSG:3857' };
    make(cfg, dir, path.join(dir, 'config'));
    cfg.region.land = { geojson: 'plain.geojson', crs: '+proj=merc +a=6378137 +b=6378137 +units=m +no_defs' };
    make(cfg, dir, path.join(dir, 'proj'));
    for (const out of ['named', 'config', 'proj']) assert.ok(picture(dir, out).equals(picture(dir, 'degrees')), out);
  });
});

test('a Shapefile is read through ogr2ogr with its own CRS', { skip: skip || (haveOgr ? false : 'ogr2ogr is not installed') }, () => {
  withTempDir((dir) => {
    const cfg = squareIsland(dir);
    make(cfg, dir, path.join(dir, 'geojson'));
    execFileSync('ogr2ogr', ['-f', 'ESRI Shapefile', '-s_srs', 'EPSG:4326', '-t_srs', 'EPSG:3857', path.join(dir, 'île.shp'), path.join(dir, 'island.geojson')]);
    cfg.region.land = { geojson: 'île.shp' };
    const report = make(cfg, dir, path.join(dir, 'shp'));
    assert.ok(report.includes('wrote il.pcx and ic.pcx'));
    assert.ok(picture(dir, 'shp').equals(picture(dir, 'geojson')));
  });
});

test('a CSV with semicolons and decimal commas reads as the plain one', { skip }, () => {
  withTempDir((dir) => {
    const cfg = squareIsland(dir);
    fs.writeFileSync(path.join(dir, 'plain.csv'), 'name,lon,lat\nPort,8.5,8.5\nInland,3.5,3.5\n');
    fs.writeFileSync(path.join(dir, 'semi.csv'), '\ufeffname;lon;lat\r\nPort;8,5;8,5\r\nInland;3,5;3,5\r\n');
    cfg.cities = { csv: 'plain.csv' };
    make(cfg, dir, path.join(dir, 'plain'));
    cfg.cities = { csv: 'semi.csv' };
    make(cfg, dir, path.join(dir, 'semi'));
    assert.ok(picture(dir, 'semi', 'island.ter').equals(picture(dir, 'plain', 'island.ter')));
  });
});

test('class codes of polygons and of a raster take their landscapes from a table', { skip }, () => {
  withTempDir((dir) => {
    const cfg = squareIsland(dir);
    make(cfg, dir, path.join(dir, 'keys'));
    fs.writeFileSync(path.join(dir, 'codes.geojson'), geoJson([polygon([[0, 0], [5, 0], [5, 10], [0, 10], [0, 0]], { code: 31 })]));
    cfg.landscapes.paint = [{ geojson: 'codes.geojson', property: 'code', values: { 31: 'wood' } }];
    make(cfg, dir, path.join(dir, 'codes'));
    assert.ok(picture(dir, 'codes').equals(picture(dir, 'keys')));

    // The island's own landscape picture as grey levels 1 (sea), 2 (grass), 3 (wood), and
    // as colours with a blurred edge that snapping takes back.
    const { PNG } = require('pngjs');
    const land = decodePcx(picture(dir, 'keys'));
    const grey = new PNG({ width: 50, height: 50 });
    const snapped = new PNG({ width: 50, height: 50 });
    const colours = { 216: [16, 32, 64], 217: [128, 160, 64], 218: [32, 96, 32] };
    land.pixels.forEach((row, y) =>
      row.forEach((v, x) => {
        grey.data.set([v - 215, v - 215, v - 215, 255], 4 * (y * 50 + x));
        const [r, g, b] = colours[v];
        snapped.data.set(x === 25 ? [r + 3, g - 2, b + 1, 255] : [r, g, b, 255], 4 * (y * 50 + x));
      }),
    );
    fs.writeFileSync(path.join(dir, 'grey.png'), PNG.sync.write(grey));
    fs.writeFileSync(path.join(dir, 'soft.png'), PNG.sync.write(snapped));
    const raster = { kinds: cfg.landscapes.kinds, sea: 'sea', raster: 'grey.png', values: { 1: 'sea', 2: 'grass', 3: 'wood' } };
    make({ ...cfg, landscapes: raster, region: { ...cfg.region, land: undefined } }, dir, path.join(dir, 'grey'));
    assert.ok(picture(dir, 'grey').equals(picture(dir, 'keys')));
    const soft = { kinds: cfg.landscapes.kinds, sea: 'sea', raster: 'soft.png', snap: true, colours: { '#102040': 'sea', '#80a040': 'grass', '#206020': 'wood' } };
    const report = make({ ...cfg, landscapes: soft, region: { ...cfg.region, land: undefined } }, dir, path.join(dir, 'soft'));
    assert.ok(report.includes('raster: 50 map pixels of colours landscapes.colours does not name took the nearest named colour'), report.join('\n'));
    assert.ok(picture(dir, 'soft').equals(picture(dir, 'keys')));
  });
});

test('lakes cut the land last; uncovered land cells are listed', { skip }, () => {
  withTempDir((dir) => {
    const cfg = squareIsland(dir);
    fs.writeFileSync(path.join(dir, 'lakes.geojson'), geoJson([polygon([[5, 4], [7, 4], [7, 6], [5, 6], [5, 4]])]));
    cfg.region.lakes = { geojson: 'lakes.geojson' };
    const report = make(cfg, dir);
    assert.ok(report.includes('landscape 1 Sea: sample (4, 4) depth 5, 49 cells'), report.join('\n'));
    assert.ok(report.includes('base: 14 land cells no polygon reaches keep the base landscape "grass": (5, 2) (6, 2) (7, 2) (5, 3) (6, 3) (7, 3) (7, 4) (7, 5) (5, 6) (6, 6) (7, 6) (5, 7) ...'), report.join('\n'));
  });
});

test('a title block over the landscape legend is warned of, a wide map is not', { skip }, () => {
  const names = ['Tundra', 'Sea', 'Taiga', 'Steppe', 'Desert', 'Mixed forest', 'Broadleaf forest'];
  assert.deepEqual(tool.titleWarnings(386, names), []);
  assert.deepEqual(tool.titleWarnings(260, names), ['warning: the map is 260 px wide; the title block right of it (from x = 319) covers the landscape legend\'s "Mixed forest", "Broadleaf forest": make the map wider or the names shorter']);
  assert.deepEqual(tool.titleWarnings(60, ['Sea']), ['warning: the map is 60 px wide; the title block right of it (from x = 119) covers the landscape legend\'s "Sea": make the map wider or the names shorter']);
});

test('the preview shows the landscapes, rivers, cities and the scale at twice the size', { skip }, () => {
  withTempDir((dir) => {
    make(squareIsland(dir), dir);
    const { PNG } = require('pngjs');
    const png = PNG.sync.read(fs.readFileSync(path.join(dir, 'out', 'island-preview.png')));
    const at = (x, y) => Array.from(png.data.subarray(4 * (y * png.width + x), 4 * (y * png.width + x) + 3));
    assert.equal(png.width, 420);
    assert.ok(png.height > 100 + 48);
    // Map pixel (x, y) at (24 + 2x, 24 + 2y): sea in the corner, the river (6.5 degrees,
    // pixel column 32) blue, Inland's marker at the centre of cell (3, 6) black.
    assert.deepEqual(at(24 + 3, 24 + 3), [16, 32, 64]);
    assert.deepEqual(at(24 + 2 * 32 + 1, 24 + 2 * 23 + 1), [30, 90, 230]);
    assert.deepEqual(at(24 + 35, 24 + 65), [20, 20, 20]);
  });
});

// A small seeded generator, so that a failure names its case and repeats.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const Hostile = [1e308, -1e308, NaN, Infinity, 0, -0, 1e-320, 181, -91, 2 ** 53, '12', null, true, [], {}, [[]], '', 'é', '..', '.', 'a/b', 'ic.pcx', 'x'.repeat(300)];

// Replaces one value somewhere in `value` (objects and arrays alike) by a hostile one.
function mutate(value, rand) {
  if (Array.isArray(value) || (value && typeof value === 'object')) {
    const keys = Object.keys(value);
    if (keys.length === 0 || rand() < 0.15) return Hostile[Math.floor(rand() * Hostile.length)];
    const key = keys[Math.floor(rand() * keys.length)];
    const copy = Array.isArray(value) ? value.slice() : { ...value };
    copy[key] = mutate(value[key], rand);
    return copy;
  }
  return Hostile[Math.floor(rand() * Hostile.length)];
}

test('hostile configurations and GeoJSON end in problems named, never a crash or a file half made', { skip }, () => {
  withTempDir((dir) => {
    const base = squareIsland(dir);
    base.cities = { geojson: 'cities.geojson' };
    base.rivers = { class: 10, geojson: 'rivers.geojson' };
    const inputs = {
      'island.geojson': JSON.parse(fs.readFileSync(path.join(dir, 'island.geojson'), 'utf8')),
      'cities.geojson': { type: 'FeatureCollection', features: [{ type: 'Feature', properties: { name: 'Port' }, geometry: { type: 'Point', coordinates: [8.5, 8.5] } }, { type: 'Feature', properties: { name: 'Zürich' }, geometry: { type: 'Point', coordinates: [3.5, 3.5] } }] },
      'rivers.geojson': { type: 'FeatureCollection', features: [{ type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: [[6.5, 7.5], [6.5, 2.5]] } }] },
    };
    const rand = random(20261225);
    const { ConfigError, checkConfig } = require('../lib/config');
    const { InputError } = require('../lib/files');
    let refused = 0;
    const cases = 600;
    for (let k = 0; k < cases; ++k) {
      const out = path.join(dir, `out${k}`);
      const cfg = rand() < 0.4 ? mutate(base, rand) : base;
      // Each input as it is, or changed in one or two places, sometimes a null made 1e308.
      const texts = {};
      for (const [name, data] of Object.entries(inputs)) {
        const roll = rand();
        const changed = roll < 0.4 ? data : roll < 0.8 ? mutate(data, rand) : mutate(mutate(data, rand), rand);
        texts[name] = JSON.stringify(changed).replace(/null/g, () => (rand() < 0.3 ? '1e308' : 'null'));
        fs.writeFileSync(path.join(dir, name), texts[name]);
      }
      try {
        tool.makeScenario(checkConfig(JSON.parse(JSON.stringify(cfg)), dir), out);
        const ter = cfg.files[0].name;
        for (const file of [cfg.pictures.landscape, cfg.pictures.communication, ter, ter.replace(/\.ter$/, '.geo.json'), ter.replace(/\.ter$/, '-preview.png')])
          assert.ok(fs.statSync(path.join(out, file)).size > 0, `case ${k}: ${file}`);
      } catch (error) {
        if (!(error instanceof ConfigError || error instanceof InputError)) throw new Error(`case ${k}: ${error.stack}\n${JSON.stringify(cfg)}\n${JSON.stringify(texts)}`);
        assert.ok(error.problems.length > 0 && error.problems.every((p) => typeof p === 'string' && p.length > 0), `case ${k}`);
        if (fs.existsSync(out)) assert.deepEqual(fs.readdirSync(out), [], `case ${k}: files written for a refused configuration`);
        ++refused;
      }
    }
    assert.ok(refused > cases / 5 && refused < cases, `${refused} of ${cases} hostile cases were refused`);
  });
});

test("the second example, from a 3857 GeoJSON, a Shapefile and a semicolon CSV with accented names, makes its scenario", { skip: skip || (haveOgr ? false : 'ogr2ogr is not installed') }, () => {
  withTempDir((dir) => {
    const examples = path.join(__dirname, '..', '..', '..', 'docs', 'examples');
    const { readConfig } = require('../lib/config');
    const report = tool.makeScenario(readConfig(path.join(examples, 'conesul.json')), dir);
    for (const line of ['map 380 x 380 px, grid 75 x 75 cells of 5 px', 'name "São Paulo" is written "Sao Paulo"', 'name "Tupaé" is written "Tupae"', 'city Valparaíso: cell (13, 46) is sea, moved to (14, 45)', 'wrote conesul.ter (English, quick method, years 0 to 700)'])
      assert.ok(report.includes(line), `${line}\n${report.join('\n')}`);
    // Every landscape and the river class have cells: the 3857 polygons and the Shapefile's
    // lines landed on the map.
    for (const l of report.filter((r) => r.startsWith('landscape '))) assert.ok(!/, 0 cells$/.test(l), l);
    assert.match(report.find((r) => r.startsWith('classes: ')), / 10:[1-9][0-9]+ /);
    const geo = JSON.parse(fs.readFileSync(path.join(dir, 'conesul.geo.json'), 'utf8'));
    assert.equal(geo.cities.length, 50);
    assert.equal(geo.cities[0].name, 'São Paulo');
    assert.ok(fs.readFileSync(path.join(dir, 'conesul-preview.png')).equals(fs.readFileSync(path.join(examples, 'conesul-preview.png'))), 'the committed preview is not what the example makes');
  });
});
