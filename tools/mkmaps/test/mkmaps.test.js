'use strict';
// The whole tool: rivers win the cells they cross, and the committed data are what the
// tool makes now (so an edit of the landscapes cannot land without its pictures).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');

let tool = null;
try {
  tool = require('../mkmaps');
} catch (error) {
  if (error.code !== 'MODULE_NOT_FOUND') throw error;
}
const skip = tool ? false : 'npm ci has not been run in tools/mkmaps';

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
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'mkmaps-'));
  try {
    tool.makeScenario(out);
    const data = path.join(__dirname, '..', '..', '..', 'data');
    for (const name of fs.readdirSync(out)) {
      assert.ok(fs.readFileSync(path.join(out, name)).equals(fs.readFileSync(path.join(data, name))), `${name} differs`);
    }
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
});
