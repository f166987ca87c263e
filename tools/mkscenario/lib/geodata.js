'use strict';
// The geography a configuration names: Natural Earth land from world-atlas, the user's
// GeoJSON layers (or Shapefiles and GeoPackages through GDAL's ogr2ogr), their coordinate
// systems, city lists in CSV or GeoJSON, and landscape rasters in PNG.

const path = require('path');
const { execFileSync } = require('child_process');
const d3 = require('d3-geo');
const proj4 = require('proj4');
const topojson = require('topojson-client');
const { parse: parseCsv } = require('csv-parse/sync');
const { PNG } = require('pngjs');
const { InputError, readInput } = require('./files');

// The most coordinates the tool takes from all its GeoJSON inputs together: far beyond any
// map of 16,383 cells, and a bound on the work a wrong file can cause.
const CoordinateLimit = 20000000;
let coordinatesRead = 0;

function resetLimits() {
  coordinatesRead = 0;
}

// Coordinate systems the tool reprojects from, by EPSG code (the registry's definitions);
// `null`: longitude and latitude in degrees already.
const Degrees = null;
function knownCrs(code) {
  if ([4326, 4258, 4269, 4230, 4267, 4283, 4617].includes(code)) return Degrees;
  if ([3857, 900913, 3785, 102100, 102113].includes(code)) return 'EPSG:3857';
  if (code === 3035) return '+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs';
  if (code === 2154) return '+proj=lcc +lat_0=46.5 +lon_0=3 +lat_1=49 +lat_2=44 +x_0=700000 +y_0=6600000 +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs';
  if (code > 32600 && code <= 32660) return `+proj=utm +zone=${code - 32600} +datum=WGS84 +units=m +no_defs`;
  if (code > 32700 && code <= 32760) return `+proj=utm +zone=${code - 32700} +south +datum=WGS84 +units=m +no_defs`;
  if (code >= 25828 && code <= 25838) return `+proj=utm +zone=${code - 25800} +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs`;
  return undefined;
}

// A CRS as a GeoJSON file or the configuration names it: { label, definition } with
// definition Degrees or a proj4 definition; undefined when the tool does not know it.
function crsFromName(name) {
  const text = String(name).trim();
  if (/^\+proj=/.test(text)) return { label: text, definition: /\+proj=longlat\b/.test(text) ? Degrees : text };
  if (/CRS84$/i.test(text)) return { label: 'OGC CRS84', definition: Degrees };
  const code = /(?:EPSG|ESRI)[^0-9]*([0-9]+)$/i.exec(text);
  if (!code) return { label: text, definition: undefined };
  const number = Number(code[1]);
  return { label: `EPSG:${number}`, definition: knownCrs(number) };
}

const Convert = (name) => `ogr2ogr -f GeoJSON -t_srs EPSG:4326 -lco RFC7946=YES OUT.geojson ${name}`;

// Every [x, y] of a geometry, as found (arrays of numbers at the leaves).
function eachPosition(coordinates, visit) {
  if (!Array.isArray(coordinates)) return;
  if (coordinates.length >= 2 && typeof coordinates[0] === 'number') visit(coordinates);
  else for (const inner of coordinates) eachPosition(inner, visit);
}

function eachGeometry(feature, visit) {
  const geometry = feature && feature.geometry;
  if (!geometry) return;
  if (geometry.type === 'GeometryCollection') {
    if (Array.isArray(geometry.geometries)) geometry.geometries.forEach((g) => g && visit(g));
  }
  else visit(geometry);
}

// Reprojects every position into degrees, then checks that each is a longitude and a
// latitude; every file's problems are said at once (the first few positions of each kind).
function toDegrees(features, crs, where, name) {
  let forward = null;
  if (crs && crs.definition) {
    try {
      forward = proj4(crs.definition, 'WGS84').forward;
    } catch (error) {
      throw new InputError(`${where}: ${name}: the CRS ${crs.label} cannot be used (${error.message}); ${Convert(name)}`);
    }
  }
  const bad = [];
  let badCount = 0;
  features.forEach((feature, f) =>
    eachGeometry(feature, (geometry) =>
      eachPosition(geometry.coordinates, (position) => {
        if (++coordinatesRead > CoordinateLimit)
          throw new InputError(`${where}: ${name}: the inputs hold more than ${CoordinateLimit} coordinates; simplify them (ogr2ogr -simplify)`);
        const [x, y] = position;
        let lon = x;
        let lat = y;
        if (forward && Number.isFinite(x) && Number.isFinite(y)) [lon, lat] = forward([x, y]);
        if (!(Number.isFinite(lon) && Number.isFinite(lat) && Math.abs(lon) <= 180 && Math.abs(lat) <= 90)) {
          if (++badCount <= 3) bad.push(`feature ${f} (${x}, ${y})`);
          return;
        }
        position[0] = lon;
        position[1] = lat;
      }),
    ),
  );
  if (badCount === 0) return;
  const found = `${badCount} position${badCount > 1 ? 's' : ''} such as ${bad.join(', ')}`;
  if (crs) throw new InputError(`${where}: ${name} (CRS ${crs.label}): ${found} ${badCount > 1 ? 'are no places' : 'is no place'} on the Earth`);
  throw new InputError(
    `${where}: ${name}: ${found} cannot be longitude and latitude in degrees, and the file names no CRS. ` +
      `If it is in Web Mercator metres (EPSG:3857, what many GIS exports give), add "crs": "EPSG:3857" beside its file name in the configuration; ` +
      `for any other system give its EPSG code or PROJ string there, or convert it: ${Convert(name)}`,
  );
}

// GeoJSON text from a Shapefile or GeoPackage, by ogr2ogr (Debian's gdal-bin), which also
// reprojects from the CRS the file declares.
function throughOgr2ogr(file, name, where, kind) {
  try {
    return execFileSync('ogr2ogr', ['-f', 'GeoJSON', '-t_srs', 'EPSG:4326', '-lco', 'RFC7946=YES', '/vsistdout/', file], {
      encoding: 'utf8',
      maxBuffer: 512 * 1024 * 1024,
      timeout: 120000,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
  } catch (error) {
    if (error.code === 'ENOENT')
      throw new InputError(`${where}: ${name} is a ${kind}; the tool reads it through ogr2ogr, which is not installed (Debian: apt-get install gdal-bin), or convert it yourself: ${Convert(name)}`);
    const said = `${error.stderr || error.message}`.trim().split('\n')[0];
    throw new InputError(`${where}: ${name}: ogr2ogr could not read the ${kind} (${said})`);
  }
}

// What a file that is no JSON is, by its first bytes.
function binaryKind(bytes) {
  if (bytes.length >= 4 && bytes.readUInt32BE(0) === 9994) return 'Shapefile';
  if (bytes.subarray(0, 16).toString('latin1') === 'SQLite format 3\0') return 'GeoPackage';
  if (bytes.subarray(0, 4).toString('latin1') === 'PK\x03\x04') return 'ZIP archive';
  return null;
}

// The features of a GeoJSON FeatureCollection (or of a Shapefile or GeoPackage, converted),
// in degrees. `crsName` is the configuration's "crs" for the file, if any.
function readGeoJson(baseDir, name, where, crsName) {
  const file = path.resolve(baseDir, name);
  const bytes = readInput(baseDir, name, where);
  let text;
  const kind = binaryKind(bytes);
  if (kind === 'Shapefile' || kind === 'GeoPackage') text = throughOgr2ogr(file, name, where, kind);
  else if (kind) throw new InputError(`${where}: ${name} is a ${kind}; unpack it and name the .shp, .gpkg or .geojson inside`);
  else if (/\.(dbf|shx|prj|cpg)$/i.test(name)) throw new InputError(`${where}: ${name} is part of a Shapefile; name its .shp file`);
  else text = bytes.toString('utf8');
  let data;
  try {
    data = JSON.parse(text);
  } catch (error) {
    const printable = /^[\x09\x0a\x0d\x20-\x7e\u00a0-\uffff]*$/.test(text.slice(0, 200));
    throw new InputError(`${where}: ${name} is not GeoJSON: ${printable ? `not JSON (${error.message})` : 'a binary file of a kind the tool does not know'}`);
  }
  if (!data || data.type !== 'FeatureCollection' || !Array.isArray(data.features))
    throw new InputError(`${where}: ${name} is not a GeoJSON FeatureCollection`);
  const odd = data.features.findIndex((f) => !f || typeof f !== 'object' || Array.isArray(f) || (f.geometry !== null && f.geometry !== undefined && (typeof f.geometry !== 'object' || Array.isArray(f.geometry))));
  if (odd >= 0) throw new InputError(`${where}: ${name} feature ${odd} is not a GeoJSON Feature with a geometry object`);
  let crs = null;
  if (crsName !== undefined) crs = crsFromName(crsName);
  else if (data.crs && data.crs.properties && data.crs.properties.name !== undefined) crs = crsFromName(data.crs.properties.name);
  if (crs && crs.definition === undefined)
    throw new InputError(
      `${where}: ${name} is in ${crs.label}, which the tool does not know; give its PROJ string as "crs" beside the file name in the configuration, or convert it: ${Convert(name)}`,
    );
  toDegrees(data.features, crs, where, name);
  return data.features;
}

const isPosition = (p) => Array.isArray(p) && p.length >= 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]);
const isLine = (line, least) => Array.isArray(line) && line.length >= least && line.every(isPosition);

// The polygons of a geometry, each a list of rings of [lon, lat]; null for another kind of
// geometry or one whose coordinates are not rings of positions.
function polygonsOf(geometry) {
  if (!geometry) return [];
  let polygons = null;
  if (geometry.type === 'Polygon') polygons = [geometry.coordinates];
  if (geometry.type === 'MultiPolygon') polygons = geometry.coordinates;
  if (!Array.isArray(polygons) || !polygons.every((rings) => Array.isArray(rings) && rings.length > 0 && rings.every((ring) => isLine(ring, 3)))) return null;
  return polygons;
}

function notPolygons(geometry) {
  return `must be a Polygon or MultiPolygon whose rings hold [lon, lat] positions; it is a ${JSON.stringify(geometry.type)}`;
}

function notLines(geometry) {
  return `must be a LineString or MultiLineString of [lon, lat] positions; it is a ${JSON.stringify(geometry.type)}`;
}

function linesOf(geometry) {
  if (!geometry) return [];
  let lines = null;
  if (geometry.type === 'LineString') lines = [geometry.coordinates];
  if (geometry.type === 'MultiLineString') lines = geometry.coordinates;
  if (!Array.isArray(lines) || !lines.every((line) => isLine(line, 2))) return null;
  return lines;
}

const LandFiles = { '50m': 'world-atlas/land-50m.json', '110m': 'world-atlas/land-110m.json' };

// Land polygons as rings in map pixels. Only polygons that reach the neighbourhood box (a
// corner of the outer ring inside it) or cover the map's centre are drawn: the far side of
// the globe has no useful image, and some projections fold it over the map.
function landRings(land, baseDir, toPixel, neighbourhood, centre) {
  let features;
  if (typeof land === 'string') {
    const atlas = require(LandFiles[land]);
    features = topojson.feature(atlas, atlas.objects.land).features;
  } else features = readGeoJson(baseDir, land.geojson, 'region.land', land.crs);
  const [west, south, east, north] = neighbourhood;
  const rings = [];
  for (const [f, feature] of features.entries()) {
    const polygons = polygonsOf(feature.geometry);
    if (polygons === null) throw new InputError(`region.land: ${land.geojson} feature ${f} ${notPolygons(feature.geometry)}`);
    for (const polygon of polygons) {
      const near = polygon[0].some(([lon, lat]) => lon >= west && lon <= east && lat >= south && lat <= north);
      if (!near && !(centre && d3.geoContains({ type: 'Polygon', coordinates: polygon }, centre))) continue;
      for (const ring of polygon) rings.push(ring.map(([lon, lat]) => toPixel(lon, lat)));
    }
  }
  return rings;
}

// The CSV's own delimiter (the one of , ; and tab the header holds most of) and whether
// its numbers use decimal commas (only possible when the delimiter is not a comma).
function csvDialect(text) {
  const header = text.split(/\r?\n/, 1)[0];
  const count = (ch) => header.split(ch).length - 1;
  const delimiter = [',', ';', '\t'].reduce((best, ch) => (count(ch) > count(best) ? ch : best), ',');
  return { delimiter, decimalComma: delimiter !== ',' };
}

const CsvTroubles = {
  CSV_RECORD_INCONSISTENT_FIELDS_LENGTH: 'the row has another number of fields than the header',
  CSV_RECORD_DONT_MATCH_COLUMNS_LENGTH: 'the row has another number of fields than the header',
  CSV_INVALID_CLOSING_QUOTE: 'a quoted field goes on after its closing quote',
  CSV_NON_TRIMABLE_CHAR_AFTER_CLOSING_QUOTE: 'a quoted field goes on after its closing quote',
  CSV_INVALID_OPENING_QUOTE: 'a quote opens in the middle of a field',
};

function csvNumber(text, decimalComma) {
  const plain = decimalComma ? text.replace(',', '.') : text;
  return plain === '' || !/^[-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?$/.test(plain) ? NaN : Number(plain);
}

// Cities as { en, ru, lon, lat, place } with place naming where a problem should point.
// Every row's problems are reported together.
function readCities(cities, baseDir) {
  if (Array.isArray(cities)) return cities.map((city, c) => ({ ...city, place: `cities[${c}]` }));
  if (cities.csv !== undefined) {
    const text = readInput(baseDir, cities.csv, 'cities.csv').toString('utf8').replace(/^\ufeff/, '');
    const { delimiter, decimalComma } = csvDialect(text);
    let rows;
    try {
      rows = parseCsv(text, { columns: true, skip_empty_lines: true, trim: true, delimiter });
    } catch (error) {
      if (error.code === 'CSV_QUOTE_NOT_CLOSED') throw new InputError(`cities.csv: ${cities.csv}: a quote is opened and not closed by the end of the file (line ${error.lines})`);
      const line = error.lines !== undefined ? ` line ${error.lines}` : '';
      throw new InputError(`cities.csv: ${cities.csv}${line}: ${CsvTroubles[error.code] || error.message}`);
    }
    if (rows.length === 0) throw new InputError(`cities.csv: ${cities.csv} has no rows`);
    const shown = delimiter === ',' ? ',' : delimiter === ';' ? ';' : 'tab';
    for (const column of ['name', 'lon', 'lat'])
      if (!(column in rows[0]))
        throw new InputError(`cities.csv: ${cities.csv} has no column "${column}" (the header is name,name_ru,lon,lat; found ${Object.keys(rows[0]).join(shown)}, fields separated by "${shown}")`);
    const problems = [];
    const list = rows.map((row, k) => {
      const place = `${cities.csv} line ${k + 2}`;
      const lon = csvNumber(row.lon, decimalComma);
      const lat = csvNumber(row.lat, decimalComma);
      if (!Number.isFinite(lon) || lon < -180 || lon > 180) problems.push(`${place}: lon must be a number from -180 to 180, not "${row.lon}"`);
      if (!Number.isFinite(lat) || lat < -90 || lat > 90) problems.push(`${place}: lat must be a number from -90 to 90, not "${row.lat}"`);
      const city = { lon, lat, place };
      if (row.name) city.en = row.name;
      if (row.name_ru) city.ru = row.name_ru;
      return city;
    });
    if (problems.length > 0) throw new InputError(problems);
    return list;
  }
  const en = cities.en || 'name';
  const ru = cities.ru || 'name_ru';
  const problems = [];
  const list = readGeoJson(baseDir, cities.geojson, 'cities.geojson', cities.crs).map((feature, k) => {
    const place = `${cities.geojson} feature ${k}`;
    if (!feature || !feature.geometry || feature.geometry.type !== 'Point' || !isPosition(feature.geometry.coordinates)) {
      problems.push(`${place}: must be a Point of [lon, lat]`);
      return null;
    }
    const [lon, lat] = feature.geometry.coordinates;
    const properties = (feature.properties && typeof feature.properties === 'object' && feature.properties) || {};
    const city = { lon, lat, place };
    if (properties[en]) city.en = String(properties[en]);
    if (properties[ru]) city.ru = String(properties[ru]);
    return city;
  });
  if (problems.length > 0) throw new InputError(problems);
  return list;
}

const hex = (v) => v.toString(16).padStart(2, '0');

// The landscape number of every map pixel from a PNG, the picture stretched over the map
// (each map pixel takes the picture pixel under its centre). The picture's colours name the
// landscapes (`colours`), or its values do (`values`: grey level, or red where the picture
// is in colour, for rasters of class codes). With `snap`, a colour that is not named takes
// the nearest named one (an anti-aliased edge); otherwise every unnamed colour is reported.
function readRaster(land, baseDir, keys, width, height) {
  let png;
  try {
    png = PNG.sync.read(readInput(baseDir, land.raster, 'landscapes.raster'));
  } catch (error) {
    if (error instanceof InputError) throw error;
    throw new InputError(`landscapes.raster: ${land.raster} is not a PNG picture (${error.message})`);
  }
  const byColour = new Map();
  const named = [];
  for (const [colour, key] of Object.entries(land.colours || {})) {
    byColour.set(colour.toLowerCase(), keys.indexOf(key));
    named.push([parseInt(colour.slice(1, 3), 16), parseInt(colour.slice(3, 5), 16), parseInt(colour.slice(5, 7), 16), keys.indexOf(key)]);
  }
  const byValue = new Map(Object.entries(land.values || {}).map(([value, key]) => [Number(value), keys.indexOf(key)]));
  const raster = new Uint8Array(width * height);
  const unknown = new Map();
  let snapped = 0;
  for (let y = 0; y < height; ++y) {
    const py = Math.floor(((y + 0.5) * png.height) / height);
    for (let x = 0; x < width; ++x) {
      const px = Math.floor(((x + 0.5) * png.width) / width);
      const at = 4 * (py * png.width + px);
      const [r, g, b] = [png.data[at], png.data[at + 1], png.data[at + 2]];
      let k;
      let label;
      if (land.values) {
        k = byValue.get(r);
        label = `the value ${r}`;
      } else {
        label = `#${hex(r)}${hex(g)}${hex(b)}`;
        k = byColour.get(label);
        if (k === undefined && land.snap) {
          let best = Infinity;
          for (const [nr, ng, nb, nk] of named) {
            const d = (nr - r) ** 2 + (ng - g) ** 2 + (nb - b) ** 2;
            if (d < best) [best, k] = [d, nk];
          }
          ++snapped;
        }
      }
      if (k === undefined) {
        if (!unknown.has(label)) unknown.set(label, { at: [px, py], count: 0 });
        ++unknown.get(label).count;
        continue;
      }
      raster[y * width + x] = k;
    }
  }
  if (unknown.size > 0) {
    const table = land.values ? 'landscapes.values' : 'landscapes.colours';
    throw new InputError(
      [...unknown].map(([label, { at, count }]) => `landscapes.raster: ${land.raster} has ${land.values ? label : `the colour ${label}`} at (${at[0]}, ${at[1]}) and ${count - 1} more map pixels, which ${table} does not name${land.values ? '' : ' (or give "snap": true to take the nearest named colour)'}`),
    );
  }
  return { raster, snapped };
}

module.exports = { InputError, readGeoJson, polygonsOf, linesOf, notPolygons, notLines, landRings, readCities, readRaster, resetLimits, crsFromName, csvDialect };
