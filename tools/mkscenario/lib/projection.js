'use strict';
// Map projections from d3-geo and the frame that turns them into map pixels (x to the right,
// y downward from the map's top-left corner).

const d3 = require('d3-geo');

const EarthRadiusKm = 6371.0;
const PlacingFields = new Set(['name', 'scale', 'translate']);

// A d3-geo projection by name; every other field calls the projection's method of that name.
function d3Projection(settings) {
  const projection = d3[settings.name]();
  for (const [field, value] of Object.entries(settings)) {
    if (PlacingFields.has(field)) continue;
    projection[field](value);
  }
  return projection;
}

// Projected kilometres on an Earth of EarthRadiusKm (x east, y north), and back.
function kilometres(projection) {
  projection.scale(1).translate([0, 0]);
  return {
    forward(lon, lat) {
      const [x, y] = projection([lon, lat]);
      return [EarthRadiusKm * x, -EarthRadiusKm * y];
    },
    inverse(x, y) {
      return projection.invert([x / EarthRadiusKm, -y / EarthRadiusKm]);
    },
  };
}

// The spherical Lambert azimuthal equal-area projection centred at (centreLon, centreLat).
function makeProjection(centreLon, centreLat) {
  return kilometres(d3.geoAzimuthalEqualArea().rotate([-centreLon, -centreLat]));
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

// The box's outline, densely sampled so that curved parallels are fitted whole.
function boxOutline([west, south, east, north]) {
  const points = [];
  const steps = 64;
  for (let t = 0; t <= steps; ++t) {
    const lon = west + ((east - west) * t) / steps;
    const lat = south + ((north - south) * t) / steps;
    points.push([lon, south], [lon, north], [west, lat], [east, lat]);
  }
  return { type: 'MultiPoint', coordinates: points };
}

// The region's map: its pixel size and both directions between lon/lat and map pixels.
function makeMapFrame(region) {
  const projection = d3Projection(region.projection);
  let { width, height } = region;
  let toPixel;
  let toLonLat;
  let placing;
  if (region.frame) {
    ({ toPixel, toLonLat } = makeFrame(kilometres(projection), region.frame));
    placing = { frame: region.frame };
  } else {
    if (region.fit) {
      const outline = boxOutline(region.fit);
      if (height === undefined) {
        projection.fitWidth(width, outline);
        const bounds = d3.geoPath(projection).bounds(outline);
        height = Math.max(2, Math.ceil(bounds[1][1] - 1e-9));
      } else projection.fitSize([width, height], outline);
    } else {
      if (region.projection.scale !== undefined) projection.scale(region.projection.scale);
      if (region.projection.translate !== undefined) projection.translate(region.projection.translate);
    }
    toPixel = (lon, lat) => projection([lon, lat]);
    toLonLat = (px, py) => (projection.invert ? projection.invert([px, py]) : null);
    placing = { scale: projection.scale(), translate: projection.translate() };
  }
  return { width, height, toPixel, toLonLat, placing };
}

module.exports = { makeProjection, makeFrame, makeMapFrame, EarthRadiusKm };
