'use strict';
// Spherical Lambert azimuthal equal-area projection and the frame that turns projected
// kilometres into map pixels (x to the right, y downward from the map's top-left corner).

const EarthRadiusKm = 6371.0;
const Degree = Math.PI / 180;

function makeProjection(centreLon, centreLat) {
  const lambda0 = centreLon * Degree;
  const phi0 = centreLat * Degree;
  const sinPhi0 = Math.sin(phi0);
  const cosPhi0 = Math.cos(phi0);
  return {
    forward(lon, lat) {
      const lambda = lon * Degree - lambda0;
      const phi = lat * Degree;
      const cosC = sinPhi0 * Math.sin(phi) + cosPhi0 * Math.cos(phi) * Math.cos(lambda);
      // The antipode has no image; nothing of the map lies near it.
      const k = Math.sqrt(2 / Math.max(1 + cosC, 1e-12));
      return [
        EarthRadiusKm * k * Math.cos(phi) * Math.sin(lambda),
        EarthRadiusKm * k * (cosPhi0 * Math.sin(phi) - sinPhi0 * Math.cos(phi) * Math.cos(lambda)),
      ];
    },
    inverse(x, y) {
      const rho = Math.hypot(x, y);
      if (rho === 0) return [centreLon, centreLat];
      const c = 2 * Math.asin(Math.min(1, rho / (2 * EarthRadiusKm)));
      const sinC = Math.sin(c);
      const cosC = Math.cos(c);
      const phi = Math.asin(cosC * sinPhi0 + (y * sinC * cosPhi0) / rho);
      const lambda = Math.atan2(x * sinC, rho * cosPhi0 * cosC - y * sinPhi0 * sinC);
      return [(lambda + lambda0) / Degree, phi / Degree];
    },
  };
}

// frame: { left, top, kmPerPixel } with left/top the projected km of the map's top-left corner.
function makeFrame(projection, frame) {
  return {
    toPixel(lon, lat) {
      const [x, y] = projection.forward(lon, lat);
      return [(x - frame.left) / frame.kmPerPixel, (frame.top - y) / frame.kmPerPixel];
    },
    toLonLat(px, py) {
      return projection.inverse(frame.left + px * frame.kmPerPixel, frame.top - py * frame.kmPerPixel);
    },
  };
}

module.exports = { makeProjection, makeFrame, EarthRadiusKm };
