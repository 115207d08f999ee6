function helper() {
  return 1;
}
module.exports = { helper };
