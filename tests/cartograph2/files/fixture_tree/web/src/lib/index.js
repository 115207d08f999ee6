const { one } = require('./helpers');

function widget(x) {
  return one() + x;
}

module.exports = { widget };
