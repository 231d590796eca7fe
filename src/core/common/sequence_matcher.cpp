/*
 * Compares two sequences of numbers, or two strings by code point, and turns their common runs
 * into a similarity between 0 and 1. Construction indexes the second sequence once, as sorted
 * elements with the positions of each. Every later query is const and works from that index: the
 * longest common run is found, the ranges left and right of it are searched in turn, and the sizes
 * of the runs found are added up. The blocks are not kept, so each query computes them again.
 */
#include "core/common/sequence_matcher.h"

#include <QVector>
#include <algorithm>
#include <unordered_map>

namespace zelo::common {
namespace {
std::vector<uint32_t> to_code_points(const QString& s) {
  std::vector<uint32_t> out;
  const QVector<uint> ucs4 = s.toUcs4();
  out.assign(ucs4.begin(), ucs4.end());
  return out;
}
}  // namespace

SequenceMatcher::SequenceMatcher(std::vector<uint32_t> a, std::vector<uint32_t> b, bool autojunk)
    : a_(std::move(a)), b_(std::move(b)) {
  chain_b(autojunk);
}

SequenceMatcher::SequenceMatcher(const QString& a, const QString& b, bool autojunk)
    : SequenceMatcher(to_code_points(a), to_code_points(b), autojunk) {}

// Builds the index in a hash map, then moves it into two vectors sorted alike, so that positions()
// can use a binary search. The positions of an element ascend, which find_longest_match() relies
// on.
void SequenceMatcher::chain_b(bool autojunk) {
  std::unordered_map<uint32_t, std::vector<size_t>> b2j;
  for (size_t i = 0; i < b_.size(); ++i) b2j[b_[i]].push_back(i);
  const size_t n = b_.size();
  if (autojunk && n >= 200) {
    // With 200 elements ntest is 3, so an element is dropped from its fourth occurrence on; with
    // 199 nothing is dropped.
    const size_t ntest = n / 100 + 1;
    for (auto it = b2j.begin(); it != b2j.end();) {
      if (it->second.size() > ntest) {
        popular_.push_back(it->first);
        it = b2j.erase(it);
      } else {
        ++it;
      }
    }
    std::sort(popular_.begin(), popular_.end());
  }
  keys_.reserve(b2j.size());
  for (auto& [k, v] : b2j) keys_.push_back(k);
  std::sort(keys_.begin(), keys_.end());
  b2j_index_.reserve(keys_.size());
  for (uint32_t k : keys_) b2j_index_.push_back(std::move(b2j[k]));
}

const std::vector<size_t>* SequenceMatcher::positions(uint32_t elt) const {
  auto it = std::lower_bound(keys_.begin(), keys_.end(), elt);
  if (it == keys_.end() || *it != elt) return nullptr;
  return &b2j_index_[static_cast<size_t>(it - keys_.begin())];
}

SequenceMatcher::Match SequenceMatcher::find_longest_match(size_t alo, size_t ahi, size_t blo, size_t bhi) const {
  // Same algorithm as difflib: dynamic programming over b2j, then extension
  // of the best match with equal (non-junk-free, here popular) elements.
  size_t besti = alo, bestj = blo, bestsize = 0;
  // j2len[j] is the length of the common run ending at the previous element of a and at b[j]. Two
  // rows are enough, and an element of a without positions leaves an empty row, which ends every
  // run.
  std::unordered_map<size_t, size_t> j2len, newj2len;
  for (size_t i = alo; i < ahi; ++i) {
    newj2len.clear();
    if (const auto* js = positions(a_[i])) {
      for (size_t j : *js) {
        if (j < blo) continue;
        if (j >= bhi) break;
        size_t k = 1;
        if (j > 0) {
          auto f = j2len.find(j - 1);
          if (f != j2len.end()) k = f->second + 1;
        }
        newj2len[j] = k;
        // Strictly greater, so the earliest of equally long runs wins. For "abxcd" and "abcd",
        // "ab" gives {0, 0, 2} and the later "cd", also 2 long, does not replace it.
        if (k > bestsize) {
          besti = i + 1 - k;
          bestj = j + 1 - k;
          bestsize = k;
        }
      }
    }
    std::swap(j2len, newj2len);
  }
  // No isbjunk function is given (None), so only the popular elements are
  // "junk" here; difflib extends with non-junk first, then with junk.
  auto isbjunk = [](uint32_t) { return false; };
  // Popular elements have no positions, so the search above never matches them; these two loops
  // add those that touch the run. With bestsize still 0, the second loop can yet match a popular
  // run at the start of both ranges.
  while (besti > alo && bestj > blo && !isbjunk(b_[bestj - 1]) && a_[besti - 1] == b_[bestj - 1]) {
    --besti, --bestj, ++bestsize;
  }
  while (besti + bestsize < ahi && bestj + bestsize < bhi && !isbjunk(b_[bestj + bestsize]) &&
         a_[besti + bestsize] == b_[bestj + bestsize]) {
    ++bestsize;
  }
  return {besti, bestj, bestsize};
}

std::vector<SequenceMatcher::Match> SequenceMatcher::get_matching_blocks() const {
  struct Range {
    size_t alo, ahi, blo, bhi;
  };
  // An explicit stack in place of recursion, so long inputs cannot exhaust the call stack. Blocks
  // come out in no useful order and are sorted below.
  std::vector<Range> queue{{0, a_.size(), 0, b_.size()}};
  std::vector<Match> blocks;
  while (!queue.empty()) {
    const Range r = queue.back();
    queue.pop_back();
    const Match m = find_longest_match(r.alo, r.ahi, r.blo, r.bhi);
    if (m.size > 0) {
      blocks.push_back(m);
      if (r.alo < m.a && r.blo < m.b) queue.push_back({r.alo, m.a, r.blo, m.b});
      if (m.a + m.size < r.ahi && m.b + m.size < r.bhi) queue.push_back({m.a + m.size, r.ahi, m.b + m.size, r.bhi});
    }
  }
  std::sort(blocks.begin(), blocks.end(), [](const Match& x, const Match& y) {
    return x.a != y.a ? x.a < y.a : (x.b != y.b ? x.b < y.b : x.size < y.size);
  });
  // Collapse adjacent blocks.
  std::vector<Match> out;
  size_t i1 = 0, j1 = 0, k1 = 0;
  for (const Match& m : blocks) {
    if (i1 + k1 == m.a && j1 + k1 == m.b) {
      k1 += m.size;
    } else {
      if (k1) out.push_back({i1, j1, k1});
      i1 = m.a, j1 = m.b, k1 = m.size;
    }
  }
  if (k1) out.push_back({i1, j1, k1});
  // The closing block of size 0 marks both ends and adds nothing to matched_count(). "abxcd" and
  // "abcd" give {0,0,2}, {3,2,2}, {5,4,0}, hence a ratio of 2 * 4 / 9, about 0.89.
  out.push_back({a_.size(), b_.size(), 0});
  return out;
}

size_t SequenceMatcher::matched_count() const {
  size_t total = 0;
  for (const Match& m : get_matching_blocks()) total += m.size;
  return total;
}

double SequenceMatcher::ratio() const {
  const size_t len = a_.size() + b_.size();
  if (len == 0) return 1.0;
  return 2.0 * static_cast<double>(matched_count()) / static_cast<double>(len);
}

double similarity_ratio(const QString& a, const QString& b) { return SequenceMatcher(a, b).ratio(); }

}  // namespace zelo::common
