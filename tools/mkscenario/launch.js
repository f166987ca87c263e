'use strict';
// Starts the tool from `home` (its folder) with dorov looked for in `binDir` first; says
// what to do when its npm packages were never installed.
const path = require('path');

function launch(home, binDir) {
  let tool;
  try {
    tool = require(path.join(home, 'mkscenario.js'));
  } catch (error) {
    if (error.code !== 'MODULE_NOT_FOUND') throw error;
    console.error(`dorov-mkscenario: its npm packages are missing (${error.message.split('\n')[0]}); run "npm ci" in ${home}`);
    return 1;
  }
  return tool.main(process.argv.slice(2), binDir);
}

module.exports = { launch };
