'use strict';
// Where a scenario's grid lies on the Earth, written beside the scenario as NAME.geo.json:
// the lon/lat of every cell corner, the extent, the scale, a graticule in cell units, the
// cities' own names and places, and, where PROJ can say the same projection, its PROJ string
// and the projected coordinates of the grid so that GIS tools place rasters of cells.

const d3 = require('d3-geo');
const proj4 = require('proj4');
const { EarthRadiusKm } = require('./projection');

// d3-geo projections and the PROJ projection of the same formulas on a sphere. `centre`:
// the projection's rotation gives its centre in longitude and latitude (azimuthal ones);
// otherwise only a rotation in longitude says the same as PROJ's lon_0.
const ProjNames = {
  geoAzimuthalEqualArea: { proj: 'laea', centre: true },
  geoAzimuthalEquidistant: { proj: 'aeqd', centre: true },
  geoGnomonic: { proj: 'gnom', centre: true },
  geoOrthographic: { proj: 'ortho', centre: true },
  geoStereographic: { proj: 'stere', centre: true },
  geoEquirectangular: { proj: 'eqc' },
  geoMercator: { proj: 'merc' },
  geoEqualEarth: { proj: 'eqearth' },
  geoConicEqualArea: { proj: 'aea', conic: true },
  geoConicConformal: { proj: 'lcc', conic: true },
  geoConicEquidistant: { proj: 'eqdc', conic: true },
  geoAlbers: { proj: 'aea', conic: true, fixed: { rotate: [96, 0], parallels: [29.5, 45.5] } },
};

const round = (value, digits) => Number(value.toFixed(digits));

// The PROJ string of the configured d3 projection, or null when PROJ has no projection of
// the same formulas and parameters.
function projString(settings) {
  const known = ProjNames[settings.name];
  if (!known) return null;
  for (const field of ['angle', 'reflectX', 'reflectY']) if (settings[field]) return null;
  const rotate = settings.rotate || (known.fixed && known.fixed.rotate) || [0, 0, 0];
  const [lambda, phi = 0, gamma = 0] = rotate;
  if (gamma !== 0) return null;
  const parts = [`+proj=${known.proj}`];
  if (known.centre) parts.push(`+lat_0=${-phi}`, `+lon_0=${-lambda}`);
  else {
    if (phi !== 0) return null;
    parts.push(`+lon_0=${-lambda}`);
  }
  if (known.conic) {
    const [lat1, lat2] = settings.parallels || (known.fixed && known.fixed.parallels) || [0, 60];
    parts.push(`+lat_1=${lat1}`, `+lat_2=${lat2}`, '+lat_0=0');
  }
  parts.push(`+R=${EarthRadiusKm * 1000}`, '+units=m', '+no_defs');
  return parts.join(' ');
}

// Map pixels as an affine function of PROJ's metres, fitted on three corners and kept only
// when every node agrees to a thousandth of a pixel: then PROJ and d3 draw the same map.
function projectedFrame(proj, nodes, columns, rows, cell) {
  let forward;
  try {
    forward = proj4(proj).forward;
  } catch {
    return null;
  }
  const at = (c, r) => nodes[r * (columns + 1) + c];
  const metres = (c, r) => {
    try {
      const xy = forward(at(c, r));
      return xy.every(Number.isFinite) ? xy : null;
    } catch {
      return null;
    }
  };
  const origin = metres(0, 0);
  const right = metres(columns, 0);
  const down = metres(0, rows);
  if (!origin || !right || !down) return null;
  const cellWidth = (right[0] - origin[0]) / columns;
  const cellHeight = (origin[1] - down[1]) / rows;
  if (!(cellWidth > 0) || !(cellHeight > 0)) return null;
  const tolerance = Math.max(cellWidth, cellHeight) / cell / 1000;
  for (let r = 0; r <= rows; ++r)
    for (let c = 0; c <= columns; ++c) {
      const xy = metres(c, r);
      if (!xy) return null;
      if (Math.abs(xy[0] - (origin[0] + c * cellWidth)) > tolerance || Math.abs(xy[1] - (origin[1] - r * cellHeight)) > tolerance) return null;
    }
  return { origin: [round(origin[0], 3), round(origin[1], 3)], cellSize: [round(cellWidth, 6), round(cellHeight, 6)] };
}

function graticuleStep(span) {
  for (const step of [1, 2, 5, 10, 15, 30]) if (span / step <= 8) return step;
  return 45;
}

// Meridians and parallels in cell units from the grid's top-left, each cut into the pieces
// that lie on the grid.
function graticule(map, cell, columns, rows, extent) {
  const lines = [];
  const inside = ([x, y]) => Number.isFinite(x) && Number.isFinite(y) && x >= 0 && y >= 0 && x <= columns && y <= rows;
  const follow = (key, value, pointAt, from, to) => {
    const samples = 200;
    let piece = [];
    const flush = () => {
      if (piece.length > 1) lines.push({ [key]: value, points: piece });
      piece = [];
    };
    for (let k = 0; k <= samples; ++k) {
      const lonLat = pointAt(from + ((to - from) * k) / samples);
      const [px, py] = map.toPixel(lonLat[0], lonLat[1]) || [NaN, NaN];
      const point = [round(px / cell, 4), round(py / cell, 4)];
      if (inside(point)) piece.push(point);
      else flush();
    }
    flush();
  };
  const lonStep = graticuleStep(extent.lon[1] - extent.lon[0]);
  const latStep = graticuleStep(extent.lat[1] - extent.lat[0]);
  for (let lon = Math.ceil(extent.lon[0] / lonStep) * lonStep; lon <= extent.lon[1]; lon += lonStep)
    follow('lon', lon, (lat) => [lon, lat], extent.lat[0], extent.lat[1]);
  for (let lat = Math.ceil(extent.lat[0] / latStep) * latStep; lat <= extent.lat[1]; lat += latStep)
    follow('lat', lat, (lon) => [lon, lat], extent.lon[0], extent.lon[1]);
  return lines;
}

// The lon/lat of every cell corner, row by row from the top-left; null where the
// projection has no inverse there.
function gridNodes(map, cell, columns, rows) {
  const nodes = [];
  for (let r = 0; r <= rows; ++r)
    for (let c = 0; c <= columns; ++c) {
      const at = map.toLonLat(c * cell, r * cell);
      if (!at || !Number.isFinite(at[0]) || !Number.isFinite(at[1])) return null;
      nodes.push([at[0], at[1]]);
    }
  return nodes;
}

function extentOf(nodes) {
  const lons = nodes.map((n) => n[0]);
  const lats = nodes.map((n) => n[1]);
  return { lon: [Math.min(...lons), Math.max(...lons)], lat: [Math.min(...lats), Math.max(...lats)] };
}

// Kilometres across one cell at the map's centre, east-west and north-south.
function kmPerCell(map, cell, columns, rows) {
  const cx = (columns * cell) / 2;
  const cy = (rows * cell) / 2;
  const km = (a, b) => d3.geoDistance(map.toLonLat(...a), map.toLonLat(...b)) * EarthRadiusKm;
  return { x: round(km([cx - cell / 2, cy], [cx + cell / 2, cy]), 3), y: round(km([cx, cy - cell / 2], [cx, cy + cell / 2]), 3) };
}

// The sidecar of one scenario file; cities: { name, lon, lat, column, row, movedFrom } in
// scenario order, movedFrom the cell a city had before it moved off the sea.
function makeGeoreference({ scenario, settings, map, cell, columns, rows, cities }) {
  const nodes = gridNodes(map, cell, columns, rows);
  if (!nodes) return null;
  const extent = extentOf(nodes);
  const proj = projString(settings);
  const frame = proj ? projectedFrame(proj, nodes, columns, rows, cell) : null;
  const parameters = {};
  for (const [field, value] of Object.entries(settings)) if (field !== 'name') parameters[field] = value;
  Object.assign(parameters, map.placing);
  const projection = { d3: settings.name, parameters, proj: frame ? proj : null };
  if (frame) Object.assign(projection, frame);
  return {
    format: 'dorov-georeference',
    version: 1,
    scenario,
    projection,
    grid: { columns, rows },
    nodes: nodes.map(([lon, lat]) => [round(lon, 7), round(lat, 7)]),
    extent: { lon: extent.lon.map((v) => round(v, 7)), lat: extent.lat.map((v) => round(v, 7)) },
    kmPerCell: kmPerCell(map, cell, columns, rows),
    graticule: graticule(map, cell, columns, rows, extent),
    cities: cities.map((c) => ({ name: c.name, lon: c.lon, lat: c.lat, column: c.column, row: c.row, ...(c.movedFrom ? { movedFrom: c.movedFrom } : {}) })),
  };
}

module.exports = { makeGeoreference, projString };
