'use strict';
// Reading a scenario maker configuration: the JSON Schema check with messages that name the
// field path, then the checks a schema cannot express (keys that must exist, values every
// landscape needs, names every language of a file needs).

const fs = require('fs');
const path = require('path');
const Ajv = require('ajv');
const { readFileChecked } = require('./files');

// Installed, the schema lies beside the tool; in the source tree, in docs/.
const SchemaName = 'scenario-config.schema.json';
const SchemaFile = [path.join(__dirname, '..', SchemaName), path.join(__dirname, '..', '..', '..', 'docs', SchemaName)].find((file) => fs.existsSync(file));

class ConfigError extends Error {
  constructor(problems) {
    super(problems.join('\n'));
    this.problems = problems;
  }
}

let validator = null;
function schemaValidator() {
  if (!validator) {
    const ajv = new Ajv({ allErrors: true, verbose: true, strictTuples: false });
    validator = ajv.compile(JSON.parse(fs.readFileSync(SchemaFile, 'utf8')));
  }
  return validator;
}

// "/ethnoses/2/home/1" -> "ethnoses[2].home[1]"
function fieldPath(pointer) {
  let text = '';
  for (const part of pointer.split('/').slice(1)) {
    const name = part.replace(/~1/g, '/').replace(/~0/g, '~');
    text += /^[0-9]+$/.test(name) ? `[${name}]` : text ? `.${name}` : name;
  }
  return text || '(the configuration)';
}

const TypeNames = { number: 'a number', integer: 'a whole number', string: 'a text', array: 'a list', object: 'an object', boolean: 'true or false' };

function describe(error) {
  const p = error.params;
  switch (error.keyword) {
    case 'required':
      return { path: error.instancePath, text: `the field "${p.missingProperty}" is missing` };
    case 'additionalProperties':
      return { path: `${error.instancePath}/${p.additionalProperty}`, text: 'is not a field of this object' };
    case 'type':
      return { path: error.instancePath, text: `must be ${TypeNames[p.type] || p.type}` };
    case 'enum':
      return { path: error.instancePath, text: `must be one of ${p.allowedValues.map((v) => JSON.stringify(v)).join(', ')}` };
    case 'pattern':
    case 'propertyNames': {
      const what = error.parentSchema && error.parentSchema.description;
      return { path: error.instancePath, text: what ? `must be ${what}` : `must match ${p.pattern}` };
    }
    case 'minItems':
      return { path: error.instancePath, text: `needs at least ${p.limit} entries` };
    case 'maxItems':
      return { path: error.instancePath, text: `takes at most ${p.limit} entries` };
    case 'minimum':
    case 'maximum':
    case 'exclusiveMinimum':
    case 'exclusiveMaximum':
      return { path: error.instancePath, text: `must be ${p.comparison} ${p.limit}` };
    case 'anyOf':
      return { path: error.instancePath, text: 'needs a name: "en" or "ru"' };
    default:
      return { path: error.instancePath, text: error.message };
  }
}

// The validator reports an if/then/else failure twice (the branch's own error and "must
// match then schema"); the branch's error is the one that says what is wrong. A name given
// neither in English nor in Russian reports every missing one: one message says it.
function readableErrors(errors) {
  const seen = new Set();
  const problems = [];
  for (const error of errors) {
    if (error.keyword === 'if') continue;
    if (error.keyword === 'required' && error.schemaPath.includes('/anyOf/')) continue;
    const { path: pointer, text } = describe(error);
    const line = `${fieldPath(pointer)}: ${text}`;
    if (!seen.has(line)) {
      seen.add(line);
      problems.push(line);
    }
  }
  return problems;
}

function validateSchema(config) {
  const validate = schemaValidator();
  if (validate(config)) return [];
  return readableErrors(validate.errors);
}

// The checks that need more than one field at a time.
function crossCheck(config) {
  const problems = [];
  const region = config.region;
  if (region.fit && region.frame) problems.push('region: give "fit" or "frame", not both');
  for (const field of ['fit', 'landBox'])
    if (region[field]) {
      const [west, south, east, north] = region[field];
      if (!(west < east) || !(south < north))
        problems.push(`region.${field}: [${region[field].join(', ')}] must be [west, south, east, north] with west < east and south < north`);
    }
  if (region.lakes && region.lakes.landscape !== undefined && !config.landscapes.kinds.some((k) => k.key === region.lakes.landscape))
    problems.push(`region.lakes.landscape: "${region.lakes.landscape}" is not a landscape key (${config.landscapes.kinds.map((k) => k.key).join(', ')})`);
  if (region.lakes && config.landscapes.raster !== undefined) problems.push('region.lakes: only with "paint": the raster decides the water');
  if (!region.fit && region.height === undefined) problems.push('region.height: the field is needed unless "fit" gives the box');
  if (region.frame)
    for (const field of ['scale', 'translate'])
      if (region.projection[field] !== undefined) problems.push(`region.projection.${field}: "frame" already places the map`);
  if (region.fit)
    for (const field of ['scale', 'translate'])
      if (region.projection[field] !== undefined) problems.push(`region.projection.${field}: "fit" already places the map`);

  const kinds = config.landscapes.kinds;
  const keys = kinds.map((k) => k.key);
  keys.forEach((key, k) => {
    if (keys.indexOf(key) !== k) problems.push(`landscapes.kinds[${k}].key: "${key}" is used twice`);
  });
  const known = (key, where) => {
    if (!keys.includes(key)) problems.push(`${where}: "${key}" is not a landscape key (${keys.join(', ')})`);
  };
  const l = config.landscapes;
  const polygons = l.paint !== undefined;
  const raster = l.raster !== undefined;
  if (polygons === raster) problems.push('landscapes: give either "paint" (with "sea" and "base") or "raster" (with "colours")');
  if (!raster && (l.values !== undefined || l.snap !== undefined)) problems.push(`landscapes.${l.values !== undefined ? 'values' : 'snap'}: only with "raster"`);
  if (polygons) {
    if (l.sea === undefined) problems.push('landscapes.sea: the field is needed with "paint"');
    if (l.base === undefined) problems.push('landscapes.base: the field is needed with "paint"');
    if (l.colours !== undefined) problems.push('landscapes.colours: only with "raster"');
    l.paint.forEach((layer, k) => {
      if (layer.landscape !== undefined) known(layer.landscape, `landscapes.paint[${k}].landscape`);
      for (const [value, key] of Object.entries(layer.values || {})) known(key, `landscapes.paint[${k}].values.${value}`);
    });
  }
  if (raster) {
    if (l.colours === undefined && l.values === undefined) problems.push('landscapes.colours: the field is needed with "raster"');
    if (l.colours !== undefined && l.values !== undefined) problems.push('landscapes.values: give "colours" or "values", not both');
    if (l.snap && l.colours === undefined) problems.push('landscapes.snap: only with "colours"');
    for (const [value, key] of Object.entries(l.values || {})) {
      if (Number(value) > 255) problems.push(`landscapes.values.${value}: a raster value is 0 to 255`);
      known(key, `landscapes.values.${value}`);
    }
    if (l.base !== undefined) problems.push('landscapes.base: only with "paint"');
    for (const [colour, key] of Object.entries(l.colours || {})) known(key, `landscapes.colours.${colour}`);
  }
  if (l.sea !== undefined) known(l.sea, 'landscapes.sea');
  if (l.base !== undefined) known(l.base, 'landscapes.base');
  (l.cityAvoid || []).forEach((key, k) => known(key, `landscapes.cityAvoid[${k}]`));

  const classCount = classRange(config).count;
  kinds.forEach((kind, k) => {
    if (kind.class > classCount) problems.push(`landscapes.kinds[${k}].class: must be at most ${classCount}, the number of classes`);
  });
  if (config.rivers && config.rivers.class > classCount)
    problems.push(`rivers.class: must be at most ${classCount}, the number of classes`);
  if (config.classes && config.classes.last <= config.classes.first) problems.push('classes.last: must be above classes.first');

  config.ethnoses.forEach((ethnos, e) => {
    const where = `ethnoses[${e}]`;
    ethnos.allow.forEach((key, k) => known(key, `${where}.allow[${k}]`));
    for (const key of Object.keys(ethnos.coefficients)) known(key, `${where}.coefficients.${key}`);
    const missing = keys.filter((key) => ethnos.coefficients[key] === undefined);
    if (missing.length > 0) problems.push(`${where}.coefficients: needs a value for ${missing.map((m) => `"${m}"`).join(', ')}`);
    const [west, south, east, north] = ethnos.home;
    if (!(west < east) || !(south < north)) problems.push(`${where}.home: must be [west, south, east, north] with west < east and south < north`);
  });

  if (!Array.isArray(config.cities)) {
    const given = ['csv', 'geojson'].filter((k) => config.cities[k] !== undefined);
    if (given.length !== 1) problems.push('cities: give a list, or one of "csv" and "geojson"');
    else if (given[0] === 'csv' && (config.cities.en || config.cities.ru)) problems.push('cities: "en" and "ru" name GeoJSON properties; a CSV has the columns name and name_ru');
  }

  const names = new Set();
  config.files.forEach((file, f) => {
    if (names.has(file.name)) problems.push(`files[${f}].name: "${file.name}" is written twice`);
    names.add(file.name);
    if (!(file.years.end > file.years.start)) problems.push(`files[${f}].years.end: must be after years.start`);
  });
  return problems;
}

// Names in the language of every file: checked once the cities are read (a CSV's rows have
// their own places to name).
function nameProblems(config, cities, cityPlace) {
  const problems = [];
  const languages = [...new Set(config.files.map((f) => f.language))];
  const need = (item, where) => {
    for (const language of languages) if (!item[language]) problems.push(`${where}.${language}: needed by the ${language === 'en' ? 'English' : 'Russian'} file`);
  };
  config.landscapes.kinds.forEach((kind, k) => need(kind, `landscapes.kinds[${k}]`));
  config.ethnoses.forEach((ethnos, e) => need(ethnos, `ethnoses[${e}]`));
  cities.forEach((city, c) => need(city, cityPlace(c)));
  return problems;
}

const DefaultClasses = {
  first: 240,
  last: 250,
  valueFirst: '0.0',
  valueLast: '8.0',
  colours: {
    1: [16, 24, 96], 2: [96, 64, 48], 3: [150, 120, 80], 4: [120, 120, 136], 5: [40, 100, 80],
    6: [70, 140, 70], 7: [150, 150, 70], 8: [180, 180, 90], 9: [220, 210, 120], 10: [80, 200, 255],
  },
};
const DefaultPalette = { 225: [96, 96, 124], 235: [255, 226, 140], 240: [0, 0, 0], fill: [0, 0, 0] };

function classRange(config) {
  const classes = config.classes || DefaultClasses;
  return { ...classes, count: Math.min(24, classes.last - classes.first + 1) };
}

function readConfig(file) {
  let text;
  try {
    text = readFileChecked(file, file, 'the configuration', 16 * 1024 * 1024).toString('utf8');
  } catch (error) {
    throw new ConfigError([error.message.replace(/^the configuration: /, '')]);
  }
  let config;
  try {
    config = JSON.parse(text);
  } catch (error) {
    throw new ConfigError([`${file}: not JSON (${error.message})`]);
  }
  return checkConfig(config, path.dirname(path.resolve(file)));
}

// A checked configuration; baseDir is where its relative file names start.
function checkConfig(config, baseDir) {
  const schemaProblems = validateSchema(config);
  if (schemaProblems.length > 0) throw new ConfigError(schemaProblems);
  const problems = crossCheck(config);
  if (problems.length > 0) throw new ConfigError(problems);
  return { config, baseDir };
}

module.exports = { readConfig, checkConfig, nameProblems, classRange, ConfigError, DefaultClasses, DefaultPalette, fieldPath };
