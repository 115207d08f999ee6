/*
 * Scores candidates by how much of their text lines up with a mistyped word and picks the best
 * scorer. closest_match decodes to code points and calls similarity per candidate; that builds a
 * Matcher, whose matched() adds up the longest common block and those found to its left and right.
 * For shel against shell the block has 4 characters, so the ratio is 2*4/9, about 0.89.
 */
#include "colloquy/tools/close_match.h"

#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"

namespace sorvo::colloquy::tools {

namespace {

struct Matcher {
  std::u32string_view a, b;
  std::unordered_map<char32_t, std::vector<size_t>> b2j;

  Matcher(std::u32string_view a_, std::u32string_view b_) : a(a_), b(b_) {
    for (size_t j = 0; j < b.size(); ++j) b2j[b[j]].push_back(j);
    // Elements that fill more than 1% of a long b are dropped from the index.
    if (b.size() >= 200) {
      // With 250 characters ntest is 3, so a character seen 4 times leaves the index. It can still
      // extend a block, but not start one.
      size_t ntest = b.size() / 100 + 1;
      for (auto it = b2j.begin(); it != b2j.end();)
        it = it->second.size() > ntest ? b2j.erase(it) : std::next(it);
    }
  }

  std::tuple<size_t, size_t, size_t> longest(size_t alo, size_t ahi, size_t blo, size_t bhi) const {
    size_t besti = alo, bestj = blo, bestsize = 0;
    // j2len maps j to the length of the common run that ends there for the previous i.
    std::unordered_map<size_t, size_t> j2len, next;
    for (size_t i = alo; i < ahi; ++i) {
      next.clear();
      auto found = b2j.find(a[i]);
      if (found != b2j.end()) {
        for (size_t j : found->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          auto prev = j ? j2len.find(j - 1) : j2len.end();
          size_t k = (j && prev != j2len.end() ? prev->second : 0) + 1;
          next[j] = k;
          // The strict comparison keeps the earliest of equally long blocks.
          if (k > bestsize) besti = i - k + 1, bestj = j - k + 1, bestsize = k;
        }
      }
      j2len.swap(next);
    }
    while (besti > alo && bestj > blo && a[besti - 1] == b[bestj - 1]) --besti, --bestj, ++bestsize;
    while (besti + bestsize < ahi && bestj + bestsize < bhi && a[besti + bestsize] == b[bestj + bestsize]) ++bestsize;
    return {besti, bestj, bestsize};
  }

  size_t matched() const {
    size_t total = 0;
    // An explicit stack replaces recursion; the order of the pieces doesn't affect the sum.
    std::vector<std::tuple<size_t, size_t, size_t, size_t>> queue{{0, a.size(), 0, b.size()}};
    while (!queue.empty()) {
      auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      auto [i, j, k] = longest(alo, ahi, blo, bhi);
      if (!k) continue;
      total += k;
      if (alo < i && blo < j) queue.emplace_back(alo, i, blo, j);
      if (i + k < ahi && j + k < bhi) queue.emplace_back(i + k, ahi, j + k, bhi);
    }
    return total;
  }
};

}  // namespace

double similarity(std::u32string_view candidate, std::u32string_view word) {
  size_t t = candidate.size() + word.size();
  // Two empty texts count as equal, which also avoids dividing zero by zero.
  if (!t) return 1.0;
  return 2.0 * static_cast<double>(Matcher(candidate, word).matched()) / static_cast<double>(t);
}

std::string closest_match(std::string_view word, const std::vector<std::string>& candidates, double cutoff) {
  std::u32string w = text::to_u32(word);
  const std::string* best = nullptr;
  double best_score = 0;
  for (const auto& c : candidates) {
    double s = similarity(text::to_u32(c), w);
    if (s < cutoff) continue;
    if (!best || s > best_score || (s == best_score && c > *best))
      best = &c, best_score = s;
  }
  return best ? *best : std::string();
}

}  // namespace sorvo::colloquy::tools
