const app = require('..');
const again = require('../');

function check() {
  return app.helper() + again.helper();
}
