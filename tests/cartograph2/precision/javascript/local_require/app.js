function run(items) {
  const format = require('./format');
  return format(items);
}
