'use strict';
// The preview a user checks before running a scenario: the landscapes at twice the map's
// size, rivers, the cell grid, a graticule with its degrees, the cities with their names,
// the landscape legend, a scale bar and the extent in lon/lat with the kilometres per cell.

const { PNG } = require('pngjs');
const { drawText, previewTextWidth: textWidth, fontHeight } = require('./font');

const Zoom = 2;
const Margin = 24;
const River = [30, 90, 230];
const Ink = [20, 20, 20];
const Paper = [250, 250, 245];
const GraticuleColour = [255, 255, 255];

function makePreview({ width, height, cell, gridWidth, gridHeight, geo, pixel, river, cities, legend }) {
  const line = fontHeight() + 3;
  const legendRows = Math.ceil(legend.length / 2);
  const mapWidth = width * Zoom;
  const mapHeight = height * Zoom;
  const outWidth = Math.max(mapWidth + 2 * Margin, 420);
  const outHeight = mapHeight + 2 * Margin + line * (legendRows + 3);
  const png = new PNG({ width: outWidth, height: outHeight });
  const put = (x, y, [r, g, b], alpha = 1) => {
    if (x < 0 || y < 0 || x >= outWidth || y >= outHeight) return;
    const at = 4 * (y * outWidth + x);
    png.data[at] = Math.round(png.data[at] * (1 - alpha) + r * alpha);
    png.data[at + 1] = Math.round(png.data[at + 1] * (1 - alpha) + g * alpha);
    png.data[at + 2] = Math.round(png.data[at + 2] * (1 - alpha) + b * alpha);
    png.data[at + 3] = 255;
  };
  const fill = (x1, y1, x2, y2, colour, alpha = 1) => {
    for (let y = y1; y <= y2; ++y) for (let x = x1; x <= x2; ++x) put(x, y, colour, alpha);
  };
  fill(0, 0, outWidth - 1, outHeight - 1, Paper);
  const ox = Margin;
  const oy = Margin;
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const i = y * width + x;
      fill(ox + x * Zoom, oy + y * Zoom, ox + x * Zoom + Zoom - 1, oy + y * Zoom + Zoom - 1, river(i) ? River : pixel(i));
    }
  // The grid: every cell's border, faint, and the grid's outline.
  const gridRight = ox + gridWidth * cell * Zoom;
  const gridBottom = oy + gridHeight * cell * Zoom;
  for (let c = 0; c <= gridWidth; ++c) fill(ox + c * cell * Zoom, oy, ox + c * cell * Zoom, gridBottom, Ink, c === 0 || c === gridWidth ? 0.8 : 0.15);
  for (let r = 0; r <= gridHeight; ++r) fill(ox, oy + r * cell * Zoom, gridRight, oy + r * cell * Zoom, Ink, r === 0 || r === gridHeight ? 0.8 : 0.15);
  const text = (t, x, y, colour = Ink) => drawText(t, x, y, (px, py) => put(px, py, colour));
  const haloText = (t, x, y) => {
    for (const [dx, dy] of [[-1, 0], [1, 0], [0, -1], [0, 1]]) drawText(t, x + dx, y + dy, (px, py) => put(px, py, Paper, 0.85));
    text(t, x, y);
  };
  if (geo) {
    for (const { lon, lat, points } of geo.graticule) {
      const at = points.map(([x, y]) => [ox + x * cell * Zoom, oy + y * cell * Zoom]);
      for (let k = 0; k + 1 < at.length; ++k) {
        const [x0, y0] = at[k];
        const [x1, y1] = at[k + 1];
        const steps = Math.max(1, Math.ceil(Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0))));
        for (let s = 0; s < steps; ++s)
          if (Math.floor((k * steps + s) / 3) % 2 === 0) put(Math.round(x0 + ((x1 - x0) * s) / steps), Math.round(y0 + ((y1 - y0) * s) / steps), GraticuleColour, 0.8);
      }
      // Meridians are labelled where they leave the grid at the bottom, parallels at the left.
      const label = lon !== undefined ? `${Math.abs(lon)}°${lon < 0 ? 'W' : 'E'}` : `${Math.abs(lat)}°${lat < 0 ? 'S' : 'N'}`;
      const end = lon !== undefined ? at.reduce((a, b) => (b[1] > a[1] ? b : a)) : at.reduce((a, b) => (b[0] < a[0] ? b : a));
      if (lon !== undefined && end[1] >= gridBottom - 2) text(label, Math.round(end[0] - textWidth(label) / 2), oy + mapHeight + 3);
      if (lat !== undefined && end[0] <= ox + 2) text(label, Math.max(0, ox - textWidth(label) - 2), Math.round(end[1] - line / 2));
    }
  }
  // Markers first, then each name right, left, above or below its marker, wherever it
  // overlaps no name placed before (right when none is free).
  const placed = [];
  const overlaps = (a) => placed.some((b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]);
  const markers = cities.map((city) => [ox + Math.round((city.column + 0.5) * cell * Zoom), oy + Math.round((city.row + 0.5) * cell * Zoom)]);
  for (const [cx, cy] of markers) {
    fill(cx - 3, cy - 3, cx + 3, cy + 3, Paper);
    fill(cx - 2, cy - 2, cx + 2, cy + 2, Ink);
    placed.push([cx - 3, cy - 3, cx + 4, cy + 4]);
  }
  cities.forEach((city, k) => {
    const [cx, cy] = markers[k];
    const w = textWidth(city.name);
    const h = line - 2;
    const spots = [[cx + 5, cy - Math.floor(h / 2)], [cx - 5 - w, cy - Math.floor(h / 2)], [cx - Math.floor(w / 2), cy - 4 - h], [cx - Math.floor(w / 2), cy + 5]];
    const box = ([x, y]) => [x - 1, y, x + w + 1, y + h];
    const spot = spots.find((at) => !overlaps(box(at))) || spots[0];
    placed.push(box(spot));
    haloText(city.name, spot[0], spot[1]);
  });
  // Below the map: the legend in two columns, the scale bar and the extent.
  let y = oy + mapHeight + line + 6;
  legend.forEach((entry, k) => {
    const x = ox + (k % 2) * 200;
    const row = y + Math.floor(k / 2) * line;
    fill(x, row + 2, x + 20, row + line - 4, entry.colour);
    text(entry.name, x + 26, row);
  });
  y += legendRows * line + 4;
  if (geo) {
    const kmPerPixel = geo.kmPerCell.x / (cell * Zoom);
    const nice = [10, 20, 50, 100, 200, 250, 500, 1000, 2000, 5000].filter((km) => km / kmPerPixel <= 160).pop() || 10;
    const bar = Math.round(nice / kmPerPixel);
    fill(ox, y + 4, ox + bar, y + 6, Ink);
    fill(ox, y, ox + 1, y + 10, Ink);
    fill(ox + bar - 1, y, ox + bar, y + 10, Ink);
    text(`${nice} km`, ox + bar + 6, y);
    const e = geo.extent;
    const d = (v) => v.toFixed(2);
    text(`lon ${d(e.lon[0])}..${d(e.lon[1])}, lat ${d(e.lat[0])}..${d(e.lat[1])}; ${geo.kmPerCell.x} x ${geo.kmPerCell.y} km per cell at the centre; grid ${gridWidth} x ${gridHeight}`, ox, y + line);
  }
  return PNG.sync.write(png);
}

module.exports = { makePreview };
