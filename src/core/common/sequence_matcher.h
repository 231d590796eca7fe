#pragma once
// Ratcliff/Obershelp similarity, computed exactly as Python's
// difflib.SequenceMatcher(None, a, b).ratio(), including its automatic junk
// heuristic: when b has 200 or more elements, elements that occur in more
// than 1% of b (plus one) are treated as junk ("popular").
#include <QString>
#include <cstdint>
#include <vector>

namespace zelo::common {

class SequenceMatcher {
 public:
  SequenceMatcher(std::vector<uint32_t> a, std::vector<uint32_t> b, bool autojunk = true);
  // Strings are compared by code point.
  SequenceMatcher(const QString& a, const QString& b, bool autojunk = true);

  struct Match {
    size_t a = 0, b = 0, size = 0;
  };

  double ratio() const;
  // Sum of the sizes of the matching blocks.
  size_t matched_count() const;
  std::vector<Match> get_matching_blocks() const;

 private:
  void chain_b(bool autojunk);
  Match find_longest_match(size_t alo, size_t ahi, size_t blo, size_t bhi) const;

  std::vector<uint32_t> a_, b_;
  std::vector<std::vector<size_t>> b2j_index_;  // parallel to b2j_keys_
  std::vector<uint32_t> keys_;                  // sorted distinct elements of b that are not popular
  std::vector<uint32_t> popular_;               // sorted
  const std::vector<size_t>* positions(uint32_t elt) const;
};

// difflib.SequenceMatcher(None, a, b).ratio() over code points.
double similarity_ratio(const QString& a, const QString& b);

}  // namespace zelo::common
