const root = require('.');

function run() {
  return root.helper();
}
