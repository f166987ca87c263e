'use strict';
// Files in and out: inputs read only when they are regular files of a bounded size (a FIFO
// or a device is refused, never waited on), problems said in the tool's words; outputs
// checked all together before any is written, each written beside its place and renamed
// over it, so that a link in OUTDIR is never written through and no output is left half made.

const fs = require('fs');
const path = require('path');

// One or more problems, each a line naming the file or field at fault.
class InputError extends Error {
  constructor(problems) {
    const list = [].concat(problems);
    super(list.join('\n'));
    this.problems = list;
  }
}

const InputLimit = 256 * 1024 * 1024;

function megabytes(bytes) {
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

function kindOf(stat) {
  if (stat.isDirectory()) return 'a directory';
  if (stat.isFIFO()) return 'a FIFO (named pipe)';
  if (stat.isSocket()) return 'a socket';
  if (stat.isCharacterDevice() || stat.isBlockDevice()) return 'a device';
  if (stat.isSymbolicLink()) return 'a symbolic link';
  return 'not a regular file';
}

// What a failed file call means, for the user.
function trouble(error) {
  switch (error.code) {
    case 'ENOENT':
      return 'does not exist';
    case 'EACCES':
    case 'EPERM':
      return 'may not be read (permission denied)';
    case 'ELOOP':
      return 'is a loop of symbolic links';
    case 'ENAMETOOLONG':
      return 'has a name too long for the system';
    case 'ENOTDIR':
      return 'lies under something that is not a directory';
    default:
      return `cannot be read (${error.code || error.message})`;
  }
}

// The bytes of `file` (named `name` in messages), refused unless a regular file of at most
// `limit` bytes.
function readFileChecked(file, name, where, limit = InputLimit) {
  let fd;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  } catch (error) {
    throw new InputError(`${where}: ${name} ${trouble(error)}`);
  }
  try {
    const stat = fs.fstatSync(fd);
    if (!stat.isFile()) throw new InputError(`${where}: ${name} is ${kindOf(stat)}, not a file`);
    if (stat.size > limit) throw new InputError(`${where}: ${name} is ${megabytes(stat.size)}; the tool reads files of at most ${megabytes(limit)}`);
    return fs.readFileSync(fd);
  } catch (error) {
    if (error instanceof InputError) throw error;
    throw new InputError(`${where}: ${name} ${trouble(error)}`);
  } finally {
    fs.closeSync(fd);
  }
}

function readInput(baseDir, name, where, limit = InputLimit) {
  return readFileChecked(path.resolve(baseDir, name), name, where, limit);
}

// Problems with writing `names` into outDir: a name that is no plain file name, a name
// given twice, or a place already taken by anything but a regular file (a symbolic link is
// not followed: its target stays as it is).
function outputProblems(outDir, outputs) {
  const problems = [];
  const seen = new Map();
  for (const { name, what } of outputs) {
    if (name === '' || name === '.' || name === '..' || /[/\\\0]/.test(name)) {
      problems.push(`${what}: "${name}" is not a file name (no directory, not "." or "..")`);
      continue;
    }
    if (seen.has(name)) problems.push(`${what}: "${name}" is also the name of ${seen.get(name)}; one file cannot be both`);
    else seen.set(name, what);
  }
  let dirStat = null;
  try {
    dirStat = fs.statSync(outDir);
  } catch (error) {
    if (error.code !== 'ENOENT') problems.push(`OUTDIR ${outDir} ${trouble(error)}`);
  }
  if (dirStat && !dirStat.isDirectory()) problems.push(`OUTDIR ${outDir} is ${kindOf(dirStat)}, not a directory`);
  if (dirStat && dirStat.isDirectory())
    for (const name of seen.keys()) {
      const file = path.join(outDir, name);
      let stat;
      try {
        stat = fs.lstatSync(file);
      } catch {
        continue;
      }
      if (stat.isSymbolicLink()) {
        let target = '?';
        try {
          target = fs.readlinkSync(file);
        } catch {
          // the link's own text is only for the message
        }
        problems.push(`${file} is a symbolic link (to ${target}); the tool does not write through links: remove it or choose another OUTDIR`);
      } else if (!stat.isFile()) problems.push(`${file} is ${kindOf(stat)}; the tool writes only regular files there`);
    }
  return problems;
}

// Writes every { name, bytes } into outDir: all to temporary files first, then renamed into
// place; on a failure every temporary is removed and no output is replaced.
function writeOutputs(outDir, files) {
  try {
    fs.mkdirSync(outDir, { recursive: true });
  } catch (error) {
    throw new InputError(`OUTDIR ${outDir} cannot be made (${error.code || error.message})`);
  }
  const temporaries = [];
  try {
    for (const { name, bytes } of files) {
      const temporary = path.join(outDir, `.${name}.${process.pid}.tmp`);
      const fd = fs.openSync(temporary, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | fs.constants.O_NOFOLLOW, 0o644);
      temporaries.push(temporary);
      try {
        fs.writeFileSync(fd, bytes);
        fs.fsyncSync(fd);
      } finally {
        fs.closeSync(fd);
      }
    }
    files.forEach(({ name }, k) => fs.renameSync(temporaries[k], path.join(outDir, name)));
  } catch (error) {
    for (const temporary of temporaries) fs.rmSync(temporary, { force: true });
    throw new InputError(`OUTDIR ${outDir}: cannot write (${error.code || error.message})`);
  }
}

module.exports = { InputError, InputLimit, readInput, readFileChecked, outputProblems, writeOutputs, trouble };
