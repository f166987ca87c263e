'use strict';
// The geography a configuration names: Natural Earth land from world-atlas, the user's
// GeoJSON layers, city lists in CSV or GeoJSON, and landscape rasters in PNG.

const fs = require('fs');
const path = require('path');
const d3 = require('d3-geo');
const topojson = require('topojson-client');
const { parse: parseCsv } = require('csv-parse/sync');
const { PNG } = require('pngjs');

class InputError extends Error {}

function readInput(baseDir, name, where) {
  const file = path.resolve(baseDir, name);
  try {
    return fs.readFileSync(file);
  } catch (error) {
    throw new InputError(`${where}: ${name} cannot be read (${error.code || error.message})`);
  }
}

function readGeoJson(baseDir, name, where) {
  let data;
  try {
    data = JSON.parse(readInput(baseDir, name, where).toString('utf8'));
  } catch (error) {
    if (error instanceof InputError) throw error;
    throw new InputError(`${where}: ${name} is not JSON (${error.message})`);
  }
  if (!data || data.type !== 'FeatureCollection' || !Array.isArray(data.features))
    throw new InputError(`${where}: ${name} is not a GeoJSON FeatureCollection`);
  return data.features;
}

// The polygons of a geometry, each a list of rings of [lon, lat].
function polygonsOf(geometry) {
  if (!geometry) return [];
  if (geometry.type === 'Polygon') return [geometry.coordinates];
  if (geometry.type === 'MultiPolygon') return geometry.coordinates;
  return null;
}

function linesOf(geometry) {
  if (!geometry) return [];
  if (geometry.type === 'LineString') return [geometry.coordinates];
  if (geometry.type === 'MultiLineString') return geometry.coordinates;
  return null;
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
  } else features = readGeoJson(baseDir, land.geojson, 'region.land');
  const [west, south, east, north] = neighbourhood;
  const rings = [];
  for (const [f, feature] of features.entries()) {
    const polygons = polygonsOf(feature.geometry);
    if (polygons === null) throw new InputError(`region.land: ${land.geojson} feature ${f} must be a Polygon or MultiPolygon`);
    for (const polygon of polygons) {
      const near = polygon[0].some(([lon, lat]) => lon >= west && lon <= east && lat >= south && lat <= north);
      if (!near && !(centre && d3.geoContains({ type: 'Polygon', coordinates: polygon }, centre))) continue;
      for (const ring of polygon) rings.push(ring.map(([lon, lat]) => toPixel(lon, lat)));
    }
  }
  return rings;
}

// Cities as { en, ru, lon, lat, place } with place naming where a problem should point.
function readCities(cities, baseDir) {
  if (Array.isArray(cities)) return cities.map((city, c) => ({ ...city, place: `cities[${c}]` }));
  if (cities.csv !== undefined) {
    let rows;
    try {
      rows = parseCsv(readInput(baseDir, cities.csv, 'cities.csv'), { columns: true, skip_empty_lines: true, trim: true, bom: true });
    } catch (error) {
      if (error instanceof InputError) throw error;
      throw new InputError(`cities.csv: ${cities.csv}: ${error.message}`);
    }
    if (rows.length === 0) throw new InputError(`cities.csv: ${cities.csv} has no rows`);
    for (const column of ['name', 'lon', 'lat'])
      if (!(column in rows[0])) throw new InputError(`cities.csv: ${cities.csv} has no column "${column}" (the header is name,name_ru,lon,lat)`);
    return rows.map((row, k) => {
      const place = `${cities.csv} line ${k + 2}`;
      const lon = Number(row.lon);
      const lat = Number(row.lat);
      if (row.lon === '' || !Number.isFinite(lon) || lon < -180 || lon > 180) throw new InputError(`${place}: lon must be a number from -180 to 180`);
      if (row.lat === '' || !Number.isFinite(lat) || lat < -90 || lat > 90) throw new InputError(`${place}: lat must be a number from -90 to 90`);
      const city = { lon, lat, place };
      if (row.name) city.en = row.name;
      if (row.name_ru) city.ru = row.name_ru;
      return city;
    });
  }
  const en = cities.en || 'name';
  const ru = cities.ru || 'name_ru';
  return readGeoJson(baseDir, cities.geojson, 'cities.geojson').map((feature, k) => {
    const place = `${cities.geojson} feature ${k}`;
    if (!feature.geometry || feature.geometry.type !== 'Point') throw new InputError(`${place}: must be a Point`);
    const [lon, lat] = feature.geometry.coordinates;
    const properties = feature.properties || {};
    const city = { lon, lat, place };
    if (properties[en]) city.en = String(properties[en]);
    if (properties[ru]) city.ru = String(properties[ru]);
    return city;
  });
}

// The landscape number of every map pixel from a PNG of landscape colours, the picture
// stretched over the map (each map pixel takes the picture pixel under its centre).
function readRaster(land, baseDir, keys, width, height) {
  let png;
  try {
    png = PNG.sync.read(readInput(baseDir, land.raster, 'landscapes.raster'));
  } catch (error) {
    if (error instanceof InputError) throw error;
    throw new InputError(`landscapes.raster: ${land.raster} is not a PNG picture (${error.message})`);
  }
  const byColour = new Map();
  for (const [colour, key] of Object.entries(land.colours)) byColour.set(colour.toLowerCase(), keys.indexOf(key));
  const raster = new Uint8Array(width * height);
  const hex = (v) => v.toString(16).padStart(2, '0');
  for (let y = 0; y < height; ++y) {
    const py = Math.floor(((y + 0.5) * png.height) / height);
    for (let x = 0; x < width; ++x) {
      const px = Math.floor(((x + 0.5) * png.width) / width);
      const at = 4 * (py * png.width + px);
      const colour = `#${hex(png.data[at])}${hex(png.data[at + 1])}${hex(png.data[at + 2])}`;
      const k = byColour.get(colour);
      if (k === undefined)
        throw new InputError(`landscapes.raster: ${land.raster} has the colour ${colour} at (${px}, ${py}), which landscapes.colours does not name`);
      raster[y * width + x] = k;
    }
  }
  return raster;
}

module.exports = { InputError, readGeoJson, polygonsOf, linesOf, landRings, readCities, readRaster };
