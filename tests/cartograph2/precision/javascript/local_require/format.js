function format(items) {
  return items.join(', ');
}
module.exports = format;
