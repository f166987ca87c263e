'use strict';
// The whole tool: rivers win the cells they cross, the committed data are what the tool
// makes now from their configurations (so an edit of the landscapes cannot land without its
// pictures), small synthetic regions give the cells they must, and every configuration
// mistake is named by its field.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const { tool, config, skip, withTempDir, decodePcx, scenarioLines, squareIsland, make } = require('./fixtures');

let PNG = null;
if (tool) ({ PNG } = require('pngjs'));
const repository = path.join(__dirname, '..', '..', '..');
const dorov = tool ? tool.findDorov(process.env.DOROV || null, path.join(repository, 'build', 'src', 'dorov')) : null;

test('a river band wins every cell of its chain and no other', { skip }, () => {
  const width = 30;
  const height = 20;
  const pixels = new Uint8Array(width * height).fill(1);
  const chain = [[0, 0], [1, 0], [1, 1], [1, 2], [2, 2], [3, 2], [4, 2], [4, 3]];
  tool.drawRiver(pixels, width, height, chain, 5, 2);
  const map = tool.cellMajority(pixels, width, 5, 6, 4, (v) => v, 2);
  const onChain = new Set(chain.map(([c, r]) => r * 6 + c));
  for (let i = 0; i < map.length; ++i) assert.equal(map[i], onChain.has(i) ? 2 : 1, `cell ${i}`);
  const single = new Uint8Array(width * height).fill(1);
  tool.drawRiver(single, width, height, [[3, 1]], 5, 2);
  assert.equal(tool.cellMajority(single, width, 5, 6, 4, (v) => v, 2)[1 * 6 + 3], 2);
});

test('the committed pictures and scenario files are what the tool makes', { skip }, () => {
  for (const name of ['euro', 'steppe']) {
    withTempDir((out) => {
      tool.makeScenario(config.readConfig(path.join(__dirname, '..', 'scenarios', `${name}.json`)), out);
      const data = path.join(repository, 'data');
      for (const file of fs.readdirSync(out)) {
        assert.ok(fs.readFileSync(path.join(out, file)).equals(fs.readFileSync(path.join(data, file))), `${file} differs`);
      }
    });
  }
});

test('the shipped scenarios pass dorov --check', { skip: skip || (dorov ? false : 'no dorov binary found (set DOROV)') }, () => {
  withTempDir((dir) => {
    for (const name of ['steppe', 'euro']) {
      const out = execFileSync(process.execPath, [path.join(__dirname, '..', 'dorov-mkscenario'), '--dorov', dorov, path.join(__dirname, '..', 'scenarios', `${name}.json`), dir], { encoding: 'utf8' });
      assert.match(out, new RegExp(`dorov --check ${name}\\.ter: the scenario can run`));
    }
  });
});

// A results table: for every city its name and the dominant ethnos of every experiment.
function readResults(file) {
  const lines = fs.readFileSync(file, 'latin1').split('\r\n');
  const cities = Number(lines[1]);
  const experiments = Number(lines[3]);
  return Array.from({ length: cities }, (_, c) => {
    const values = lines[5 + 2 * c].trim().split(/\s+/).map(Number);
    assert.equal(values.length, experiments, lines[4 + 2 * c]);
    return values;
  });
}

test('the shipped scenarios end with most cities held, by several peoples, over 20 seeded experiments', { skip: skip || (dorov ? false : 'no dorov binary found (set DOROV)') }, () => {
  withTempDir((dir) => {
    for (const [name, held, winners] of [['euro', 0.75, 3], ['steppe', 0, 4]]) {
      const table = path.join(dir, `${name}.out`);
      execFileSync(dorov, ['--headless', '--seed', '1', '--experiments', '20', path.join(repository, 'data', `${name}.ter`), table], { stdio: 'pipe' });
      const cities = readResults(table);
      const results = cities.flat();
      const named = results.filter((v) => v !== 0).length;
      assert.ok(named >= held * results.length, `${name}: ${named} of ${results.length} results name an ethnos`);
      assert.ok(new Set(results.filter((v) => v !== 0)).size >= winners, `${name}: winners ${[...new Set(results)]}`);
      const contested = cities.filter((values) => new Set(values.filter((v) => v !== 0)).size > 1).length;
      assert.ok(contested * 4 >= cities.length, `${name}: ${contested} of ${cities.length} cities won by more than one ethnos`);
    }
  });
});

// The guide's listings that start with "$ dorov-mkscenario ...": the command and its output.
function guideListings() {
  const guide = fs.readFileSync(path.join(repository, 'docs', 'scenario-maker.md'), 'utf8').split('\n');
  const listings = [];
  guide.forEach((line, k) => {
    if (!line.startsWith('    $ dorov-mkscenario ')) return;
    const output = [];
    for (let n = k + 1; n < guide.length && guide[n].startsWith('    '); ++n) output.push(guide[n].slice(4));
    listings.push({ args: line.slice('    $ dorov-mkscenario '.length).split(' '), output });
  });
  return listings;
}

test("the guide's example makes the scenario the guide shows, and its mistakes the messages shown", { skip: skip || (dorov ? false : 'no dorov binary found (set DOROV)') }, () => {
  withTempDir((dir) => {
    const [made, mistaken] = guideListings();
    assert.ok(made && mistaken, 'the guide shows a run and a mistake');
    // Step 1 of the guide: the example copied into a folder of its own.
    fs.mkdirSync(path.join(dir, 'myregion'));
    const examples = path.join(repository, 'docs', 'examples');
    for (const file of fs.readdirSync(examples)) fs.copyFileSync(path.join(examples, file), path.join(dir, 'myregion', file));
    const script = path.join(__dirname, '..', 'dorov-mkscenario');
    const run = (args) => {
      try {
        return { status: 0, out: execFileSync(process.execPath, [script, '--dorov', dorov, ...args], { cwd: dir, encoding: 'utf8', stdio: 'pipe' }) };
      } catch (error) {
        return { status: error.status, out: error.stderr };
      }
    };
    const good = run(made.args);
    assert.equal(good.status, 0, good.out);
    assert.deepEqual(good.out.trimEnd().split('\n'), made.output);

    // Step 7: a seeded batch and its summary over every city.
    const out = path.join(dir, 'myregion', 'out');
    execFileSync(dorov, ['--headless', '--seed', '1', '--experiments', '20', 'neareast.ter'], { cwd: out, stdio: 'pipe' });
    const summary = execFileSync(dorov, ['--summary', 'neareast.ter'], { cwd: out, encoding: 'utf8' });
    const cities = fs.readFileSync(path.join(examples, 'neareast-cities.csv'), 'utf8').trim().split('\n').length - 1;
    assert.match(summary, new RegExp(`neareast\\.out: 20 experiments, ${cities} cities`));

    const file = path.join(dir, 'myregion', 'neareast.json');
    const cfg = JSON.parse(fs.readFileSync(file, 'utf8'));
    cfg.region.cell = 0;
    cfg.ethnoses[1].coefficients.mountains = '0.3';
    cfg.files[0].method = 'fast';
    fs.writeFileSync(file, JSON.stringify(cfg));
    fs.rmSync(out, { recursive: true });
    const bad = run(mistaken.args);
    assert.equal(bad.status, 1);
    assert.deepEqual(bad.out.trimEnd().split('\n'), mistaken.output);
    assert.ok(!fs.existsSync(out), 'nothing written');
  });
});

test('a square island gives its known cells, sea cities move ashore and rivers take their cells', { skip }, () => {
  withTempDir((dir) => {
    const report = make(squareIsland(dir), dir);
    assert.ok(report.includes('map 50 x 50 px, grid 9 x 9 cells of 5 px'), report.join('\n'));
    // Island cells 2..7 in both axes: 36 of the 81; wood west of 5 degrees (x < 25 px) on
    // columns 2..4 of it, grass on 5..7.
    const cells = Object.fromEntries(report.filter((l) => l.startsWith('landscape ')).map((l) => [l.split(' ')[2].replace(':', ''), Number(/, (\d+) cells/.exec(l)[1])]));
    assert.deepEqual(cells, { Sea: 45, Grass: 18, Wood: 18 });
    assert.ok(report.includes('city Port: cell (8, 1) is sea, moved to (7, 2)'), report.join('\n'));
    assert.ok(report.includes('ethnos Islanders: cells 2+6, 2+6, mask 2, 18 allowed cells'), report.join('\n'));
    // The river's 6 cells on column 6 win class 10; the rest of the grass is class 8, the wood 5.
    assert.ok(report.includes('classes: 1:45 2:0 3:0 4:0 5:18 6:0 7:0 8:12 9:0 10:6 11:0'), report.join('\n'));

    const land = decodePcx(fs.readFileSync(path.join(dir, 'out', 'il.pcx')));
    assert.equal(land.width, 50);
    assert.equal(land.height, 50);
    const counts = {};
    for (const row of land.pixels) for (const v of row) counts[v] = (counts[v] || 0) + 1;
    // The island is 30 x 30 pixels, half of it wood; palette entries follow from 216.
    assert.deepEqual(counts, { 216: 2500 - 900, 217: 450, 218: 450 });

    const lines = scenarioLines(path.join(dir, 'out', 'island.ter'));
    assert.deepEqual(lines.slice(0, 10), ['English', 'ic.pcx', '240 250 0.0 8.0', 'il.pcx', '50 50', 'square', '5 5', 'quick method', '0 100 10', 'Landscapes:']);
    const at = lines.indexOf('Ethnoses:');
    assert.deepEqual(lines.slice(at, at + 3), ['Ethnoses:', 'Islanders', '10 10 40 40 2 100.0 -1.0 0.5 0.2']);
    assert.deepEqual(lines.slice(lines.indexOf('Cities:')), ['Cities:', 'Port', '7 2', 'Inland', '3 6', '']);
  });
});

test('a PNG of landscape colours becomes the landscape picture, stretched over the map', { skip }, () => {
  withTempDir((dir) => {
    // 8 x 4 picture: the top row sea, the left half of the rest steppe, the right half forest.
    const png = new PNG({ width: 8, height: 4 });
    for (let y = 0; y < 4; ++y)
      for (let x = 0; x < 8; ++x) {
        const colour = y === 0 ? [0, 0, 255] : x < 4 ? [200, 180, 100] : [20, 100, 20];
        png.data.set([...colour, 255], 4 * (y * 8 + x));
      }
    fs.writeFileSync(path.join(dir, 'zones.png'), PNG.sync.write(png));
    const cfg = squareIsland(dir);
    cfg.region = { projection: { name: 'geoEquirectangular' }, fit: [0, 0, 20, 10], width: 41, height: 21, cell: 5 };
    cfg.landscapes = {
      kinds: [
        { key: 'sea', en: 'Sea', colour: [0, 0, 80], class: 1 },
        { key: 'steppe', en: 'Steppe', colour: [200, 180, 100], class: 9 },
        { key: 'forest', en: 'Forest', colour: [20, 100, 20], class: 6 },
      ],
      sea: 'sea',
      raster: 'zones.png',
      colours: { '#0000ff': 'sea', '#C8B464': 'steppe', '#146414': 'forest' },
    };
    delete cfg.rivers;
    cfg.ethnoses[0] = { en: 'Riders', home: [0, 0, 20, 10], allow: ['steppe'], coefficients: { sea: -1, steppe: 0.6, forest: 0.1 } };
    cfg.cities = [{ en: 'Shore', lon: 1, lat: 9 }];
    const report = make(cfg, dir);
    // 41 x 21 pixels from 8 x 4: each map pixel takes the picture pixel under its centre, so
    // rows 0..4 are sea ((y + 0.5) * 4 / 21 < 1) and columns 0..19 steppe ((x + 0.5) * 8 / 41 < 4).
    const land = decodePcx(fs.readFileSync(path.join(dir, 'out', 'il.pcx')));
    for (const [y, x, value] of [[0, 0, 216], [4, 40, 216], [5, 0, 217], [5, 19, 217], [5, 20, 218], [20, 40, 218]])
      assert.equal(land.pixels[y][x], value, `pixel (${x}, ${y})`);
    const counts = {};
    for (const row of land.pixels) for (const v of row) counts[v] = (counts[v] || 0) + 1;
    assert.deepEqual(counts, { 216: 5 * 41, 217: 16 * 20, 218: 16 * 21 });
    // 8 x 4 cells: row 0 sea, rows 1..3 land; columns 0..3 steppe, 4..7 forest.
    const cells = Object.fromEntries(report.filter((l) => l.startsWith('landscape ')).map((l) => [l.split(' ')[2].replace(':', ''), Number(/, (\d+) cells/.exec(l)[1])]));
    assert.deepEqual(cells, { Sea: 8, Steppe: 12, Forest: 12 });
    assert.ok(report.includes('city Shore: cell (0, 0) is sea, moved to (0, 1)'), report.join('\n'));
    assert.ok(report.includes('ethnos Riders: cells 0+8, 0+4, mask 2, 12 allowed cells'), report.join('\n'));
    assert.ok(report.includes('classes: 1:8 2:0 3:0 4:0 5:0 6:12 7:0 8:0 9:12 10:0 11:0'), report.join('\n'));

    fs.writeFileSync(path.join(dir, 'zones.png'), PNG.sync.write(Object.assign(png, { data: Buffer.from(png.data).fill(7) })));
    assert.throws(() => make(cfg, dir), { message: 'landscapes.raster: zones.png has the colour #070707 at (0, 0) and 860 more map pixels, which landscapes.colours does not name (or give "snap": true to take the nearest named colour)' });
  });
});

test('a landscape picture the tool made, saved as PNG, gives the same picture back as a raster', { skip }, () => {
  withTempDir((dir) => {
    const examples = path.join(repository, 'docs', 'examples');
    const loaded = config.readConfig(path.join(examples, 'neareast.json'));
    tool.makeScenario(loaded, path.join(dir, 'polygons'));
    const made = fs.readFileSync(path.join(dir, 'polygons', 'nearland.pcx'));
    const { width, height, pixels } = decodePcx(made);
    const palette = made.subarray(made.length - 768);
    const png = new PNG({ width, height });
    pixels.forEach((row, y) => row.forEach((v, x) => png.data.set([...palette.subarray(3 * v, 3 * v + 3), 255], 4 * (y * width + x))));
    fs.writeFileSync(path.join(dir, 'zones.png'), PNG.sync.write(png));
    const cfg = JSON.parse(fs.readFileSync(path.join(examples, 'neareast.json'), 'utf8'));
    cfg.landscapes = { kinds: cfg.landscapes.kinds, sea: 'sea', raster: 'zones.png', colours: Object.fromEntries(cfg.landscapes.kinds.map((k) => [k.colour, k.key])) };
    cfg.cities = { csv: path.join(examples, 'neareast-cities.csv') };
    make(cfg, dir, path.join(dir, 'raster'));
    assert.ok(fs.readFileSync(path.join(dir, 'raster', 'nearland.pcx')).equals(made), 'the landscape picture differs');
  });
});

test('cities come from CSV and GeoJSON files as from the list', { skip }, () => {
  withTempDir((dir) => {
    const cfg = squareIsland(dir);
    cfg.files.push({ name: 'island-ru.ter', language: 'ru', method: 'precise', years: { start: 0, end: 100, redraw: 10 }, maxBirthDelay: 40, coefficientScale: 0.5 });
    for (const kind of cfg.landscapes.kinds) kind.ru = `Р${kind.en}`;
    cfg.ethnoses[0].ru = 'Островитяне';
    fs.writeFileSync(path.join(dir, 'cities.csv'), '\ufeffname,name_ru,lon,lat\r\nPort,Порт,8.5,8.5\r\n"Inland, old",Глубь,3.5,3.5\r\n');
    fs.writeFileSync(
      path.join(dir, 'cities.geojson'),
      JSON.stringify({
        type: 'FeatureCollection',
        features: [
          { type: 'Feature', properties: { title: 'Port', title_ru: 'Порт' }, geometry: { type: 'Point', coordinates: [8.5, 8.5] } },
          { type: 'Feature', properties: { title: 'Inland, old', title_ru: 'Глубь' }, geometry: { type: 'Point', coordinates: [3.5, 3.5] } },
        ],
      }),
    );
    const made = {};
    for (const [name, cities] of [['csv', { csv: 'cities.csv' }], ['geojson', { geojson: 'cities.geojson', en: 'title', ru: 'title_ru' }]]) {
      cfg.cities = cities;
      const out = path.join(dir, name);
      make(cfg, dir, out);
      made[name] = [scenarioLines(path.join(out, 'island.ter')), fs.readFileSync(path.join(out, 'island-ru.ter'))];
    }
    assert.deepEqual(made.csv[0].slice(made.csv[0].indexOf('Cities:')), ['Cities:', 'Port', '7 2', 'Inland, old', '3 6', '']);
    assert.deepEqual(made.csv, made.geojson);
    const russian = made.csv[1];
    assert.ok(russian.includes(Buffer.from([0x8f, 0xae, 0xe0, 0xe2, 0x0d, 0x0a])), 'Порт in code page 866');
    const ru = russian.toString('latin1').split('\r\n');
    assert.equal(ru[7], Buffer.from([0xe2, 0xae, 0xe7, 0xad, 0xeb, 0xa9, 0x20, 0xac, 0xa5, 0xe2, 0xae, 0xa4]).toString('latin1'));
    assert.equal(ru[ru.indexOf(ru.find((l) => l.startsWith('10 10 40 40')))], '10 10 40 40 2 40.0 -0.5 0.25 0.1');
  });
});

test('the layout warnings name what the screen would cut or overlap, and a clean map gets none', { skip }, () => {
  const tension = (h, legend = '') => `warning: the map is ${h} px tall; the tension plot right of it runs over the city panel${legend} on maps less than 374 px tall`;
  const cases = [
    [[386, 381, 10, 6], []],
    [[390, 374, 8, 6], []],
    [[390, 373, 8, 6], [tension(373)]],
    [[390, 191, 8, 6], [tension(191)]],
    [[390, 190, 8, 6], [tension(190, ' and the ethnos legend')]],
    [[391, 380, 8, 6], ["warning: the map is 391 px wide; the tension plot right of it is cut at the screen's edge beyond 390 px"]],
    [[390, 388, 5, 6], []],
    [[390, 389, 5, 6], ["warning: the map is 389 px tall; the landscape legend below it is cut at the screen's bottom (5 rows fit up to 388 px)"]],
    [[390, 412, 3, 6], []],
    [[390, 380, 5, 7], ["warning: 7 ethnoses; from the 7th on the ethnos legend runs into the city panel's heading"]],
  ];
  for (const [args, expected] of cases) assert.deepEqual(tool.layoutWarnings(...args), expected, args.join(' '));
});

// Each mistake and the message that names it. `change` edits a fresh square island config.
const ErrorCases = [
  ['a field of the wrong type', (c) => { c.region.cell = 'five'; }, ['region.cell: must be a whole number']],
  ['an unknown field', (c) => { c.region.zoom = 2; }, ['region.zoom: is not a field of this object']],
  ['a missing field', (c) => { delete c.pictures; }, ['(the configuration): the field "pictures" is missing']],
  ['an unknown projection', (c) => { c.region.projection.name = 'geoPeters'; }, [/^region\.projection\.name: must be one of "geoAlbers", .*"geoTransverseMercator"$/]],
  ['a map too tall', (c) => { c.region.height = 480; }, ['region.height: must be <= 455']],
  ['a bad colour', (c) => { c.landscapes.kinds[1].colour = '#12345'; }, ['landscapes.kinds[1].colour: must match ^#[0-9a-fA-F]{6}$']],
  ['a colour list too short', (c) => { c.landscapes.kinds[1].colour = [1, 2]; }, ['landscapes.kinds[1].colour: needs at least 3 entries']],
  ['a latitude beyond the pole', (c) => { c.cities[1].lat = 91; }, ['cities[1].lat: must be <= 90']],
  ['a picture name too long', (c) => { c.pictures.landscape = 'a-very-long-name.pcx'; }, ['pictures.landscape: must be a picture file name of at most 15 characters, no directory, not "." or ".."']],
  ['a method misspelt', (c) => { c.files[0].method = 'fast'; }, ['files[0].method: must be one of "quick", "precise"']],
  ['a nameless ethnos', (c) => { delete c.ethnoses[0].en; }, ['ethnoses[0]: needs a name: "en" or "ru"']],
  ['an unknown landscape key', (c) => { c.ethnoses[0].allow = ['steppe']; }, ['ethnoses[0].allow[0]: "steppe" is not a landscape key (sea, grass, wood)']],
  ['a coefficient left out', (c) => { delete c.ethnoses[0].coefficients.wood; }, ['ethnoses[0].coefficients: needs a value for "wood"']],
  ['a home box turned round', (c) => { c.ethnoses[0].home = [8, 2, 2, 8]; }, ['ethnoses[0].home: must be [west, south, east, north] with west < east and south < north']],
  ['fit and frame together', (c) => { c.region.frame = { left: 0, top: 0, kmPerPixel: 10 }; }, ['region: give "fit" or "frame", not both']],
  ['no height without fit', (c) => { delete c.region.fit; delete c.region.height; }, ['region.height: the field is needed unless "fit" gives the box']],
  ['polygons and a raster', (c) => { c.landscapes.raster = 'z.png'; }, ['landscapes: give either "paint" (with "sea" and "base") or "raster" (with "colours")', 'landscapes.colours: the field is needed with "raster"', 'landscapes.base: only with "paint"']],
  ['a class beyond the range', (c) => { c.landscapes.kinds[2].class = 12; }, ['landscapes.kinds[2].class: must be at most 11, the number of classes']],
  ['a Russian file without Russian names', (c) => { c.files[0].language = 'ru'; }, ['landscapes.kinds[0].ru: needed by the Russian file', 'landscapes.kinds[1].ru: needed by the Russian file', 'landscapes.kinds[2].ru: needed by the Russian file', 'ethnoses[0].ru: needed by the Russian file', 'cities[0].ru: needed by the Russian file', 'cities[1].ru: needed by the Russian file']],
  ['a city off the map', (c) => { c.cities[1].lon = 12; }, ['cities[1] (Inland): lon 12, lat 3.5 lies outside the map, lon 0..9, lat 1..10']],
  ['every city off the map, one swapped', (c) => { c.cities[0].lon = 12; c.cities[1].lon = 9.6; c.cities[1].lat = 3.5; }, ['cities[0] (Port): lon 12, lat 8.5 lies outside the map, lon 0..9, lat 1..10', 'cities[1] (Inland): lon 9.6, lat 3.5 lies outside the map, lon 0..9, lat 1..10: longitude and latitude swapped?']],
  ['a fit box in the wrong order', (c) => { c.region.fit = [0, 10, 10, 0]; }, ['region.fit: [0, 10, 10, 0] must be [west, south, east, north] with west < east and south < north']],
  ['more cells than a scenario holds', (c) => { c.region.width = 600; c.region.height = 455; c.region.cell = 3; }, ['region.cell: a cell of 3 px makes 199 x 151 = 30049 cells on a 600 x 455 map; a scenario holds at most 16383: make the cells larger or the map smaller']],
  ['a picture named "."', (c) => { c.pictures.landscape = '.'; }, ['pictures.landscape: must be a picture file name of at most 15 characters, no directory, not "." or ".."']],
  ['a picture named ".."', (c) => { c.pictures.communication = '..'; }, ['pictures.communication: must be a picture file name of at most 15 characters, no directory, not "." or ".."']],
  ['one name for both pictures', (c) => { c.pictures.communication = 'il.pcx'; }, ['pictures.communication: "il.pcx" is also the name of pictures.landscape; one file cannot be both']],
  ['a picture named like the preview', (c) => { c.pictures.landscape = 'island.geo.json'; }, ['the georeference of files[0]: "island.geo.json" is also the name of pictures.landscape; one file cannot be both']],
  ['a symbolic link named like an output', (c, dir) => { fs.mkdirSync(path.join(dir, 'out')); fs.writeFileSync(path.join(dir, 'precious'), 'keep'); fs.symlinkSync(path.join(dir, 'precious'), path.join(dir, 'out', 'il.pcx')); }, [/^\/.*\/out\/il\.pcx is a symbolic link \(to \/.*\/precious\); the tool does not write through links: remove it or choose another OUTDIR$/]],
  ['a FIFO as the GeoJSON', (c, dir) => { execFileSync('mkfifo', [path.join(dir, 'fifo.geojson')]); c.region.land.geojson = 'fifo.geojson'; }, ['region.land: fifo.geojson is a FIFO (named pipe), not a file']],
  ['a coordinate of 1e308', (c, dir) => { fs.writeFileSync(path.join(dir, 'far.geojson'), '{"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[2,2],[1e308,2],[8,8],[2,2]]]}}]}'); c.region.land.geojson = 'far.geojson'; }, [/^region\.land: far\.geojson: 1 position such as feature 0 \(1e\+308, 2\) cannot be longitude and latitude in degrees, and the file names no CRS\. If it is in Web Mercator metres/]],
  ['Web Mercator metres without a CRS', (c, dir) => { fs.writeFileSync(path.join(dir, 'm.geojson'), JSON.stringify({ type: 'FeatureCollection', features: [{ type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [[[222639, 222684], [890555, 222684], [890555, 893463], [222639, 222684]]] } }] })); c.region.land.geojson = 'm.geojson'; }, [/^region\.land: m\.geojson: 4 positions such as feature 0 \(222639, 222684\), feature 0 \(890555, 222684\), feature 0 \(890555, 893463\) cannot be longitude .*add "crs": "EPSG:3857" beside its file name.*ogr2ogr -f GeoJSON -t_srs EPSG:4326 -lco RFC7946=YES OUT\.geojson m\.geojson$/]],
  ['a CRS the tool does not know', (c, dir) => { fs.writeFileSync(path.join(dir, 'g.geojson'), JSON.stringify({ type: 'FeatureCollection', crs: { type: 'name', properties: { name: 'urn:ogc:def:crs:EPSG::27700' } }, features: [] })); c.region.land.geojson = 'g.geojson'; }, [/^region\.land: g\.geojson is in EPSG:27700, which the tool does not know; give its PROJ string as "crs" beside the file name/]],
  ['a part of a Shapefile', (c, dir) => { fs.writeFileSync(path.join(dir, 'land.dbf'), Buffer.from([3, 1, 2, 3])); c.region.land.geojson = 'land.dbf'; }, ['region.land: land.dbf is part of a Shapefile; name its .shp file']],
  ['a binary file of no known kind', (c, dir) => { fs.writeFileSync(path.join(dir, 'b.geojson'), Buffer.from([0, 1, 2, 250, 251, 7])); c.region.land.geojson = 'b.geojson'; }, ['region.land: b.geojson is not GeoJSON: a binary file of a kind the tool does not know']],
  ['a CSV quote left open', (c, dir) => { fs.writeFileSync(path.join(dir, 'c.csv'), 'name,lon,lat\n"A,3,3\n'); c.cities = { csv: 'c.csv' }; }, ['cities.csv: c.csv: a quote is opened and not closed by the end of the file (line 2)']],
  ['every bad CSV row at once', (c, dir) => { fs.writeFileSync(path.join(dir, 'c.csv'), 'name;lon;lat\nA;3,5;north\nB;east;3\n'); c.cities = { csv: 'c.csv' }; }, ['c.csv line 2: lat must be a number from -90 to 90, not "north"', 'c.csv line 3: lon must be a number from -180 to 180, not "east"']],
  ['two cities in one cell', (c) => { c.cities[1].lon = 7.5; c.cities[1].lat = 7.5; }, ['cities[1] (Inland): shares the cell (7, 2) with Port']],
  ['a home with no allowed cell', (c) => { c.ethnoses[0].allow = ['sea']; c.ethnoses[0].home = [3, 3, 4, 4]; }, ['ethnoses[0].home: no cell of the start rectangle is of a landscape in "allow"']],
  ['names code page 866 cannot hold, all at once', (c) => { c.cities[0].en = 'Porto 港'; c.ethnoses[0].en = 'Ὀδυσσεύς'; c.cities[1].en = `Ústí ${'n'.repeat(40)}`; }, ['ethnoses[0].en: "Ὀδυσσεύς" has "Ὀ", "δ", "υ", "σ", "ε", "ύ", "ς", which code page 866 lacks and no rule spells', 'cities[0].en: "Porto 港" has "港", which code page 866 lacks and no rule spells', `cities[1].en: "Ústí ${'n'.repeat(40)}" is 45 characters long; a name holds at most 41`]],
  ['a missing GeoJSON file', (c) => { c.region.land.geojson = 'none.geojson'; }, ['region.land: none.geojson does not exist']],
  ['a directory as the GeoJSON', (c, dir) => { fs.mkdirSync(path.join(dir, 'd.geojson')); c.region.land.geojson = 'd.geojson'; }, ['region.land: d.geojson is a directory, not a file']],
  ['a CSV without coordinates', (c, dir) => { fs.writeFileSync(path.join(dir, 'c.csv'), 'name,x\nA,1\n'); c.cities = { csv: 'c.csv' }; }, ['cities.csv: c.csv has no column "lon" (the header is name,name_ru,lon,lat; found name,x, fields separated by ",")']],
  ['a CSV row with a bad number', (c, dir) => { fs.writeFileSync(path.join(dir, 'c.csv'), 'name,lon,lat\nA,3,3\nB,east,3\n'); c.cities = { csv: 'c.csv' }; }, ['c.csv line 3: lon must be a number from -180 to 180, not "east"']],
];

test('configuration mistakes are named by their field', { skip }, () => {
  for (const [what, change, expected] of ErrorCases) {
    withTempDir((dir) => {
      const cfg = squareIsland(dir);
      change(cfg, dir);
      let problems = null;
      try {
        make(cfg, dir);
      } catch (error) {
        problems = error.problems || [error.message];
      }
      assert.ok(problems, `${what}: no error`);
      const out = path.join(dir, 'out');
      if (fs.existsSync(out)) assert.deepEqual(fs.readdirSync(out).filter((f) => f !== 'il.pcx'), [], `${what}: wrote files`);
      if (fs.existsSync(path.join(dir, 'precious'))) assert.equal(fs.readFileSync(path.join(dir, 'precious'), 'utf8'), 'keep');
      assert.equal(problems.length, expected.length, `${what}: ${problems.join(' | ')}`);
      expected.forEach((want, k) => {
        if (want instanceof RegExp) assert.match(problems[k], want, what);
        else assert.equal(problems[k], want, what);
      });
    });
  }
});

test('the command line: usage, a missing dorov, and a configuration error', { skip }, () => {
  withTempDir((dir) => {
    const script = path.join(__dirname, '..', 'dorov-mkscenario');
    const run = (args, env = {}) => {
      try {
        return { status: 0, out: execFileSync(process.execPath, [script, ...args], { encoding: 'utf8', stdio: 'pipe', env: { ...process.env, PATH: '/nonexistent', DOROV: '', ...env } }) };
      } catch (error) {
        return { status: error.status, out: error.stderr };
      }
    };
    assert.equal(run([]).status, 2);
    const file = path.join(dir, 'island.json');
    fs.writeFileSync(file, JSON.stringify(squareIsland(dir)));
    const missing = run([file, path.join(dir, 'out')], { DOROV: path.join(dir, 'no-dorov') });
    assert.equal(missing.status, 1);
    assert.match(missing.out, /cannot find dorov to check the scenario .*no-dorov does not exist/);
    assert.ok(!fs.existsSync(path.join(dir, 'out')), 'nothing written before the check can run');
    const made = run(['--no-check', file, path.join(dir, 'out')]);
    assert.equal(made.status, 0);
    assert.match(made.out, /wrote island\.ter/);
    fs.writeFileSync(file, JSON.stringify({ ...squareIsland(dir), files: [] }));
    const bad = run(['--no-check', file, path.join(dir, 'out')]);
    assert.equal(bad.status, 1);
    assert.equal(bad.out, `dorov-mkscenario: ${file}:\n  files: needs at least 1 entries\n`);
  });
});
