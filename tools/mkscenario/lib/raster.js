'use strict';
// Filling polygons and drawing bands on a width x height byte raster.

// rings: arrays of [x, y] in pixel units (pixel (i, j) has its centre at (i + 0.5, j + 0.5)).
// Fills by the even-odd rule over all rings together, so holes (lakes, the Caspian) stay open.
function fillRings(raster, width, height, rings, paint) {
  const edges = [];
  for (const ring of rings) {
    for (let k = 0; k < ring.length; ++k) {
      const a = ring[k];
      const b = ring[(k + 1) % ring.length];
      if (a[1] === b[1]) continue;
      edges.push(a[1] < b[1] ? [a[0], a[1], b[0], b[1]] : [b[0], b[1], a[0], a[1]]);
    }
  }
  const crossings = [];
  for (let j = 0; j < height; ++j) {
    const yc = j + 0.5;
    crossings.length = 0;
    for (const [x0, y0, x1, y1] of edges) {
      if (yc >= y0 && yc < y1) crossings.push(x0 + ((yc - y0) * (x1 - x0)) / (y1 - y0));
    }
    crossings.sort((p, q) => p - q);
    for (let k = 0; k + 1 < crossings.length; k += 2) {
      const first = Math.max(0, Math.ceil(crossings[k] - 0.5));
      const last = Math.min(width - 1, Math.ceil(crossings[k + 1] - 0.5) - 1);
      for (let i = first; i <= last; ++i) paint(j * width + i);
    }
  }
}

// The 4-connected chain of cells from cell a to cell b (both [column, row]), a included.
function cellChain(a, b) {
  const chain = [[a[0], a[1]]];
  let [c, r] = a;
  const dc = Math.abs(b[0] - a[0]);
  const dr = Math.abs(b[1] - a[1]);
  const sc = Math.sign(b[0] - a[0]);
  const sr = Math.sign(b[1] - a[1]);
  let stepsC = 0;
  let stepsR = 0;
  // Step along whichever axis lags behind the straight line, one cell at a time.
  while (stepsC < dc || stepsR < dr) {
    if (stepsR >= dr || (stepsC < dc && (stepsC + 0.5) * dr < (stepsR + 0.5) * dc)) {
      c += sc;
      ++stepsC;
    } else {
      r += sr;
      ++stepsR;
    }
    chain.push([c, r]);
  }
  return chain;
}

module.exports = { fillRings, cellChain };
