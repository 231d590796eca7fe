#include "core/common/secret_mask.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/common/simd_level.h"

#if defined(__x86_64__)
#define ZELO_SSE42 __attribute__((target("sse4.2")))
#define ZELO_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
#endif

namespace zelo::common {

namespace mask_scan {

struct Pattern {
  std::vector<char32_t> code_points;
  // Base64 only: how many characters before and after the run may still
  // carry bits of the secret, and the alphabet (URL-safe or standard).
  int lead = 0;
  int trail = 0;
  bool base64 = false;
  bool url_safe = false;
};

// A stretch of text with no escape in it holds a secret only as its
// characters written one by one ("+" for a blank): such stretches are
// searched with a skip table over the last three units of a window as long
// as the shortest pattern that can stand there (Horspool's rule over
// several patterns), and only the starts it cannot skip are tried. The
// starts are taken in bands of `window` - 3 (band k from k times that on):
// every window of a band ends with the four units that end the band's
// first window, so a band whose four units there are no gram of a
// pattern's window (a filter of a bit per hash, then the skip table's
// entry) is passed over whole. The bands are looked at a fixed way
// apart, each without waiting for another, and with AVX-512 while the text
// is classified (see TextBlocks).
struct SkipTable {
  static constexpr int kBits = 13;
  static constexpr int kFilterBits = 16;
  static constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  // No table: a pattern too short for one.
  bool usable = false;
  // The window (the shortest pattern written as itself) and the units
  // hashed at its end.
  int window = 0;
  int gram = 3;
  // The gram before a position read with the unit there and the three
  // before it in one load: the gram's bits of that load.
  std::uint64_t gram_bits = 0;
  // The bands' filter hashes grams of four units with CRC-32C where the
  // processor has the instruction, else with a product.
  bool crc_filter = false;
  // The most units an attempt at one start may read.
  int reach = 0;
  std::array<std::uint8_t, 1u << kBits> shift{};
  // Bit h: a bands' gram of a pattern's window has the filter's hash h.
  std::array<std::uint64_t, (1u << kFilterBits) / 64> grams{};

  // A band's gram is the last four units of its first window.
  bool has_bands() const { return usable && window >= 4; }
  qsizetype band() const { return window - 3; }

  // The units of the gram that ends before `end_gram` read as one number
  // and multiplied once (the unit at `end_gram` and the three before it
  // are read).
  std::uint64_t product(const char16_t* end_gram) const {
    std::uint64_t units;
    std::memcpy(&units, end_gram - 3, sizeof units);
    return (units & gram_bits) * kMultiplier;
  }
  std::uint32_t hash(const char16_t* end_gram) const {
    return static_cast<std::uint32_t>(product(end_gram) >> (64 - kBits));
  }
  // The bands' gram that ends before `end_gram`: the four units before it.
  static std::uint64_t filter_units(const char16_t* end_gram) {
    std::uint64_t units;
    std::memcpy(&units, end_gram - 4, sizeof units);
    return units;
  }
  // The filter's bit of a gram: a word (the top 10 bits of its hash) and a
  // bit in it (the low 6).
#if defined(__x86_64__)
  ZELO_SSE42 static std::uint32_t crc_hash(std::uint64_t units) {
    return static_cast<std::uint32_t>(_mm_crc32_u64(0xFFFF'FFFFu, units));
  }
#endif
  static std::uint32_t product_hash(std::uint64_t units) {
    return static_cast<std::uint32_t>((units * kMultiplier) >> 32);
  }
  // Whether a start of the band whose first window ends before `end_gram`
  // may begin a pattern, its gram's hash given: the gram passes the filter,
  // then the skip table's entry of the skip gram there (read only when the
  // text holds the unit at `end_gram`).
  bool band_may_match(std::uint32_t filter_hash, const char16_t* end_gram, const char16_t* text_end) const {
    if (!((grams[filter_hash >> 22] >> (filter_hash & 63)) & 1u)) [[likely]]
      return false;
    return end_gram >= text_end || shift[hash(end_gram)] < window - gram + 1;
  }
#if defined(__x86_64__)
  ZELO_SSE42 bool band_may_match_crc(const char16_t* end_gram, const char16_t* text_end) const {
    return band_may_match(crc_hash(filter_units(end_gram)), end_gram, text_end);
  }
#endif
  bool band_may_match_product(const char16_t* end_gram, const char16_t* text_end) const {
    return band_may_match(product_hash(filter_units(end_gram)), end_gram, text_end);
  }
  // The first of bands `first` to `last` whose starts may begin a pattern;
  // past `last` when none (the units up to the last band's window are in
  // the text).
  qsizetype next_band(const char16_t* d, qsizetype n, qsizetype first, qsizetype last) const {
#if defined(__x86_64__)
    if (crc_filter) return next_band_crc(d, n, first, last);
#endif
    return next_band_product(d, n, first, last);
  }
  // Each its own function, so that the loop keeps its values in registers.
#if defined(__x86_64__)
  [[gnu::noinline]] ZELO_SSE42 qsizetype next_band_crc(const char16_t* d, qsizetype n, qsizetype first,
                                                      qsizetype last) const {
    return first_band(d, first, last, [this, text_end = d + n](const char16_t* end_gram) ZELO_SSE42 {
      return band_may_match_crc(end_gram, text_end);
    });
  }
#endif
  [[gnu::noinline]] qsizetype next_band_product(const char16_t* d, qsizetype n, qsizetype first,
                                                qsizetype last) const {
    return first_band(d, first, last, [this, text_end = d + n](const char16_t* end_gram) {
      return band_may_match_product(end_gram, text_end);
    });
  }
  template <class MayMatch>
  [[gnu::always_inline]] qsizetype first_band(const char16_t* d, qsizetype first, qsizetype last,
                                              MayMatch may_match) const {
    const qsizetype length = band();
    for (const char16_t* end_gram = d + first * length + window; first <= last; ++first, end_gram += length) {
      if (may_match(end_gram)) [[unlikely]]
        break;
    }
    return first;
  }
  // Enters the skip gram that ends before `end_gram` (as `product` reads
  // it), `from_end` units before the end of a pattern's window.
  void enter(const char16_t* end_gram, int from_end) {
    std::uint8_t& entry = shift[hash(end_gram)];
    entry = std::min<std::uint8_t>(entry, static_cast<std::uint8_t>(from_end));
  }
  // Enters a bands' gram that ends before `end_gram`.
  void enter_filtered(const char16_t* end_gram) {
    const std::uint64_t units = filter_units(end_gram);
#if defined(__x86_64__)
    const std::uint32_t filter_hash = crc_filter ? crc_hash(units) : product_hash(units);
#else
    const std::uint32_t filter_hash = product_hash(units);
#endif
    grams[filter_hash >> 22] |= std::uint64_t{1} << (filter_hash & 63);
  }
};

namespace {

// How deep an escape may hide inside another ("%25252F" is three deep);
// Base64 counts as one of the layers.
constexpr int kMaxNesting = 3;
// The shortest Base64 run searched for: shorter ones would turn up in
// ordinary text by chance.
constexpr int kMinBase64Chars = 8;

constexpr bool is_escape_start(char16_t c) { return c == '\\' || c == '%' || c == '&'; }

// The value of a Base64 character of either alphabet; -1 for any other.
constexpr std::array<std::int8_t, 128> kBase64Values = [] {
  std::array<std::int8_t, 128> values{};
  for (auto& v : values) v = -1;
  for (int c = 'A'; c <= 'Z'; ++c) values[c] = static_cast<std::int8_t>(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c) values[c] = static_cast<std::int8_t>(c - 'a' + 26);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::int8_t>(c - '0' + 52);
  values['+'] = values['-'] = 62;
  values['/'] = values['_'] = 63;
  return values;
}();
inline int base64_value(char16_t c) { return c < 128 ? kBase64Values[c] : -1; }

// Eight UTF-16 units at a time (SSE2 on x86-64, NEON on ARM).
using Units8 = std::uint16_t __attribute__((vector_size(16)));

Units8 load8(const char16_t* p) {
  Units8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool any_lane(Units8 lanes) {
  std::uint64_t half[2];
  std::memcpy(half, &lanes, sizeof half);
  return (half[0] | half[1]) != 0;
}

// What the classification of a text reads of a unit. kUnitEscape: it begins
// an escape or may be half of a surrogate pair; kUnitOutside: it is in
// neither Base64 alphabet. For a character of either alphabet,
// kUnitPlaceBad << p: it cannot be the p-th character (0 to 2) of a
// quantum of bytes that are all printable. A printable byte
// (0x20-0x7E) has its top bit clear and one of the two below it set: of a
// quantum's characters the first holds those three bits of the first byte
// (bits 5, 4, 3 of its value), the second those of the second byte (bits 3,
// 2, 1), the third the top bit of the third (bit 1); the fourth none.
constexpr std::uint8_t kUnitEscape = 1;
constexpr std::uint8_t kUnitOutside = 2;
constexpr std::uint8_t kUnitPlaceBad = 4;

constexpr std::uint8_t place_bad_bits(int value) {
  const auto bit = [value](int b) { return (value >> b) & 1; };
  return static_cast<std::uint8_t>((bit(5) | !(bit(4) | bit(3))) | (bit(3) | !(bit(2) | bit(1))) << 1 | bit(1) << 2);
}
constexpr std::array<std::uint8_t, 128> kUnitClasses = [] {
  std::array<std::uint8_t, 128> classes{};
  for (int c = 0; c < 128; ++c) {
    const int v = kBase64Values[static_cast<size_t>(c)];
    classes[static_cast<size_t>(c)] =
        static_cast<std::uint8_t>((v < 0 ? kUnitOutside : place_bad_bits(v) * kUnitPlaceBad) |
                                  (is_escape_start(static_cast<char16_t>(c)) ? kUnitEscape : 0));
  }
  return classes;
}();
inline std::uint8_t unit_class(char16_t c) {
  if (c < 128) return kUnitClasses[c];
  return static_cast<std::uint8_t>(kUnitOutside | (QChar::isSurrogate(c) ? kUnitEscape : 0));
}
// The bits of a unit's class that keep a stretch of printable bytes from
// passing through it as the p-th character of its quantum.
constexpr std::uint8_t group_test(int place) {
  return static_cast<std::uint8_t>(kUnitOutside | (place < 3 ? kUnitPlaceBad << place : 0));
}

// The alignments (bit a: quanta begin at positions a modulo 4) for which
// a stretch of printable bytes of a Base64 run may pass through the
// `units` characters at `at` (a multiple of 4): none of them is outside
// the alphabets or bad for the place it takes.
inline unsigned group_alignments(const char16_t* d, qsizetype at, qsizetype units) {
  // A unit above 0x7F reads as 0x7F does: outside the alphabets.
  const auto class_of = [](char16_t c) { return kUnitClasses[std::min<char16_t>(c, 0x7F)]; };
  std::array<std::uint8_t, 4> residues{};
  for (qsizetype k = 0; k < units; k += 4) {
    for (size_t j = 0; j < 4; ++j) residues[j] |= class_of(d[at + k + static_cast<qsizetype>(j)]);
  }
  unsigned alignments = 0;
  for (int a = 0; a < 4; ++a) {
    bool passes = true;
    for (int j = 0; j < 4; ++j) passes &= (residues[static_cast<size_t>(j)] & group_test((j - a) & 3)) == 0;
    alignments |= static_cast<unsigned>(passes) << a;
  }
  return alignments;
}

// The place bits of kUnitClasses read from a character's two nibbles (for
// AVX2, which looks bytes up in tables of 16): each bit of the tables
// stands for a set of high nibbles times a set of low ones, and a character
// has it when both of its nibbles do; `place` gives the bits that mark it
// bad as the p-th character of its quantum. ("_" is left good as the first:
// one bit too many.)
struct NibbleBad {
  std::array<std::uint8_t, 16> low{}, high{};
  std::array<std::uint8_t, 4> place{};
  constexpr std::uint8_t of(char16_t c) const { return c > 0xFF ? 0 : low[c & 0xF] & high[c >> 4]; }
};
constexpr NibbleBad kNibbleBad = [] {
  NibbleBad t;
  struct Rect {
    std::uint16_t highs, lows;  // bit h / bit l: that nibble
  };
  const auto nibbles = [](std::initializer_list<int> list) {
    std::uint16_t bits = 0;
    for (const int n : list) bits = static_cast<std::uint16_t>(bits | 1u << n);
    return bits;
  };
  const auto range = [](int from, int to) {
    std::uint16_t bits = 0;
    for (int n = from; n <= to; ++n) bits = static_cast<std::uint16_t>(bits | 1u << n);
    return bits;
  };
  // Bits 0-1: bad as the first character (value < 8 or >= 32); 2-4: as the
  // second (value % 16 < 2 or >= 8); 5-7: as the third (value bit 1 set).
  const Rect rects[8] = {
      {nibbles({2, 3, 4, 7}), range(0, 8)},
      {nibbles({2, 3, 6, 7}), range(7, 15)},
      {nibbles({2, 4, 5}), static_cast<std::uint16_t>(range(0, 2) | range(9, 15))},
      {nibbles({2, 6, 7}), static_cast<std::uint16_t>(range(0, 8) | range(15, 15))},
      {nibbles({2, 3}), range(4, 11)},
      {nibbles({2, 4, 5}), nibbles({0, 3, 4, 7, 8, 11, 12, 15})},
      {nibbles({2, 6, 7}), nibbles({1, 2, 5, 6, 9, 10, 13, 14})},
      {nibbles({3}), nibbles({2, 3, 6, 7, 10, 11, 14, 15})},
  };
  for (int bit = 0; bit < 8; ++bit) {
    for (int n = 0; n < 16; ++n) {
      if (rects[bit].highs >> n & 1) t.high[static_cast<size_t>(n)] |= static_cast<std::uint8_t>(1u << bit);
      if (rects[bit].lows >> n & 1) t.low[static_cast<size_t>(n)] |= static_cast<std::uint8_t>(1u << bit);
    }
  }
  t.place = {0x03, 0x1C, 0xE0, 0x00};
  return t;
}();
// Never bad where kUnitClasses is good.
static_assert([] {
  for (int c = 0; c < 128; ++c) {
    if (kBase64Values[static_cast<size_t>(c)] < 0) continue;
    for (int p = 0; p < 3; ++p) {
      const bool bad = (kNibbleBad.of(static_cast<char16_t>(c)) & kNibbleBad.place[static_cast<size_t>(p)]) != 0;
      if (bad && !(kUnitClasses[static_cast<size_t>(c)] & (kUnitPlaceBad << p))) return false;
    }
  }
  return true;
}());

// The tests of alignment `even` in the even qwords and `odd` in the odd
// ones: each byte's bits for the place its unit takes (a qword's first
// unit is at a multiple of 8).
constexpr std::array<std::uint64_t, 8> group_tests(int even, int odd) {
  std::array<std::uint64_t, 8> tests{};
  for (int q = 0; q < 8; ++q) {
    for (int j = 0; j < 8; ++j)
      tests[static_cast<size_t>(q)] |= std::uint64_t{group_test((j - (q % 2 ? odd : even)) & 3)} << (8 * j);
  }
  return tests;
}
alignas(64) constexpr std::array<std::uint64_t, 8> kGroupTests[] = {
    group_tests(0, 1), group_tests(2, 3), group_tests(0, 0), group_tests(1, 1), group_tests(2, 2), group_tests(3, 3)};
// kGroupTests for the bits of kNibbleBad, a qword per 8 units in the
// order of a packed block: qwords 0 and 1 tested for alignment a, 2 and 3
// for b.
constexpr std::array<std::uint64_t, 4> nibble_tests(int a, int b) {
  std::array<std::uint64_t, 4> tests{};
  for (int q = 0; q < 4; ++q) {
    for (int j = 0; j < 8; ++j)
      tests[static_cast<size_t>(q)] |= std::uint64_t{kNibbleBad.place[static_cast<size_t>((j - (q < 2 ? a : b)) & 3)]}
                                       << (8 * j);
  }
  return tests;
}
alignas(32) constexpr std::array<std::uint64_t, 4> kNibbleTests[] = {nibble_tests(0, 1), nibble_tests(2, 3),
                                                                     nibble_tests(0, 0), nibble_tests(1, 1),
                                                                     nibble_tests(2, 2), nibble_tests(3, 3)};
// What blocks of 32 units of a text hold, found a block at a time: a unit
// that begins an escape or may be half of a surrogate pair, a unit outside
// both Base64 alphabets, and (when `group_units` is 16 or 8) an aligned
// group of that many units, one every `group_stride`, through which a
// stretch of printable bytes of a Base64 run may pass (see
// group_alignments). Most long texts are stretches free of escapes and
// runs of Base64; those are passed over a block at a time, and a block is
// classified just before it is first asked about, so that the pass that
// reads its units finds them in the cache.
class TextBlocks {
 public:
  static constexpr qsizetype kUnits = 32;

  // With `bands` (usable), the bands of a skip table whose grams end in a
  // block are looked at when it is classified, where AVX-512 classifies a
  // long text: those checks wait for nothing and fill the time the
  // classification waits (see next_band).
  TextBlocks(const char16_t* d, qsizetype n, qsizetype group_units, qsizetype group_stride, const SkipTable* bands)
      : d_(d), n_(n), group_units_(group_units), group_stride_(group_stride),
        flags_(static_cast<size_t>((n + kUnits - 1) / kUnits), kUnknown) {
    if (bands && bands->has_bands() && bands->crc_filter && n >= kBandsMinText && simd_level() >= SimdLevel::avx512) {
      bands_ = bands;
      band_hits_.resize(static_cast<size_t>(n / bands->band() / 64 + 1));
    }
  }

  // The first unit in [from, limit) that begins an escape or is half of a
  // surrogate pair; `limit` when none is.
  qsizetype next_escape(qsizetype from, qsizetype limit) {
    return next(from, limit, kEscape, [](char16_t c) { return is_escape_start(c) || QChar::isSurrogate(c); });
  }
  // The first unit in [from, limit) outside both Base64 alphabets.
  qsizetype next_outside_base64(qsizetype from, qsizetype limit) {
    return next(from, limit, kOutside, [](char16_t c) { return base64_value(c) < 0; });
  }
  qsizetype group_units() const { return group_units_; }
  // Whether the bands are looked at as blocks are classified.
  bool looks_at_bands() const { return bands_ != nullptr; }
  // The first of bands `first` to `last` whose starts may begin a pattern
  // (past `last` when none); the blocks that hold their grams' ends are
  // classified.
  qsizetype next_band(qsizetype first, qsizetype last) const {
    const std::uint64_t* hits = band_hits_.data();
    for (qsizetype k = first; k <= last;) {
      const std::uint64_t word = hits[k / 64] >> (k % 64);
      if (word) return std::min(k + __builtin_ctzll(word), last + 1);
      k = (k / 64 + 1) * 64;
    }
    return last + 1;
  }
  // Calls f(at, alignments) for each group in [from, to) through which a
  // stretch of printable bytes may pass, in order, while it answers true;
  // the blocks that hold [from, to) are classified.
  template <class F>
  void for_each_open_group(qsizetype from, qsizetype to, F&& f) const {
    const qsizetype first = from / kUnits;
    const qsizetype stop = (to + kUnits - 1) / kUnits;
    for (qsizetype block = first; (block = first_flagged(block, stop, kGroupOpen)) < stop; ++block) {
      const qsizetype begin = std::max(block * kUnits, (from + group_stride_ - 1) / group_stride_ * group_stride_);
      for (qsizetype at = begin; at < (block + 1) * kUnits && at + group_units_ <= to; at += group_stride_) {
        const unsigned alignments = group_alignments(d_, at, group_units_);
        if (alignments && !f(at, alignments)) return;
      }
    }
  }

 private:
  static constexpr std::uint8_t kEscape = kUnitEscape;
  static constexpr std::uint8_t kOutside = kUnitOutside;
  // A group of the block may let a stretch of printable bytes through.
  static constexpr std::uint8_t kGroupOpen = 4;
  // Not classified yet: a scan that jumps over a run classifies nothing of
  // what it jumped over.
  static constexpr std::uint8_t kUnknown = 0x80;
  // Blocks classified together, from the first one asked about.
  static constexpr qsizetype kAhead = 128;

  template <class Is>
  qsizetype next(qsizetype from, qsizetype limit, std::uint8_t flag, Is is) {
    qsizetype at = from;
    const qsizetype stop = (limit + kUnits - 1) / kUnits;
    while (at < limit) {
      const qsizetype flagged = first_flagged(at / kUnits, stop, flag | kUnknown);
      at = std::max(at, flagged * kUnits);
      if (flagged == stop) break;
      if (flags_[static_cast<size_t>(flagged)] & kUnknown) {
        const qsizetype end = first_known(flagged + 1, std::min<qsizetype>(flagged + kAhead, block_count()));
        // None of the blocks just classified has the flag: passed over whole.
        if (!(classify(flagged, end) & flag)) at = std::max(at, end * kUnits);
        continue;
      }
      for (const qsizetype block_end = std::min(limit, (flagged + 1) * kUnits); at < block_end; ++at) {
        if (is(d_[at])) return at;
      }
    }
    return limit;
  }

  qsizetype block_count() const { return static_cast<qsizetype>(flags_.size()); }

  // The flags of eight blocks from `at` on.
  static std::uint64_t word_at(const std::uint8_t* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }
  // The first block in [from, to) whose flags hold `flag`; `to` when none.
  qsizetype first_flagged(qsizetype from, qsizetype to, std::uint8_t flag) const {
    const std::uint8_t* flags = flags_.data();
    qsizetype at = from;
    for (; at < to && at % 8 != 0; ++at) {
      if (flags[at] & flag) return at;
    }
    const std::uint64_t wanted = 0x0101010101010101ULL * flag;
    // 32 blocks a step while none has the flag, then 8.
    for (; at + 32 <= to; at += 32) {
      const std::uint64_t words =
          word_at(flags + at) | word_at(flags + at + 8) | word_at(flags + at + 16) | word_at(flags + at + 24);
      if (words & wanted) break;
    }
    for (; at + 8 <= to; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, flags + at, sizeof word);
      if (const std::uint64_t hit = word & wanted) return at + __builtin_ctzll(hit) / 8;
    }
    for (; at < to; ++at) {
      if (flags[at] & flag) return at;
    }
    return to;
  }
  // The first block in [from, to) already classified; `to` when none is
  // (each block is classified once).
  qsizetype first_known(qsizetype from, qsizetype to) const {
    const std::uint8_t* flags = flags_.data();
    constexpr std::uint64_t kUnknowns = 0x0101010101010101ULL * kUnknown;
    qsizetype at = from;
    // 32 blocks a step while all are unknown, then 8.
    for (; at + 32 <= to; at += 32) {
      if (~(word_at(flags + at) & word_at(flags + at + 8) & word_at(flags + at + 16) & word_at(flags + at + 24)) &
          kUnknowns)
        break;
    }
    for (; at + 8 <= to; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, flags + at, sizeof word);
      if (const std::uint64_t known = ~word & kUnknowns) return at + __builtin_ctzll(known) / 8;
    }
    for (; at < to; ++at) {
      if (!(flags[at] & kUnknown)) return at;
    }
    return to;
  }

  // f(kind) with the groups looked for as a constant: 32 for groups of 16
  // one a block, else their units (0: none).
  template <class F>
  qsizetype with_group_kind(F&& f) const {
    if (group_stride_ == 32) return f(std::integral_constant<int, 32>{});
    if (group_units_ == 16) return f(std::integral_constant<int, 16>{});
    if (group_units_ == 8) return f(std::integral_constant<int, 8>{});
    return f(std::integral_constant<int, 0>{});
  }
  // Classifies blocks [block, to); answers the flags any of them has.
  std::uint8_t classify(qsizetype block, qsizetype to) {
    const qsizetype whole = std::min(to, n_ / kUnits);
    std::uint8_t seen = 0;
#if defined(__x86_64__)
    const SimdLevel level = simd_level();
    if (block < whole && level >= SimdLevel::avx512) {
      block = with_group_kind([&](auto kind) { return classify_avx512<kind>(block, whole, seen); });
    }
#endif
    if (bands_ && block < to) look_at_bands(block, to);
#if defined(__x86_64__)
    if (block < whole && level >= SimdLevel::avx2) {
      block = with_group_kind([&](auto kind) { return classify_avx2<kind>(block, whole, seen); });
    }
#endif
    for (; block < whole; ++block) {
      Units8 escape{}, outside{};
      for (int k = 0; k < 4; ++k) {
        const Units8 v = load8(d_ + block * kUnits + 8 * k);
        escape |= (v == '\\') | (v == '%') | (v == '&') | ((v & 0xF800) == 0xD800);
        const Units8 letter = ((v | 0x20) - 'a') < 26;
        const Units8 digit = (v - '0') < 10;
        const Units8 sign = (v == '+') | (v == '/') | (v == '-') | (v == '_');
        outside |= ~(letter | digit | sign);
      }
      flags_[static_cast<size_t>(block)] = static_cast<std::uint8_t>(
          (any_lane(escape) ? kEscape : 0) | (any_lane(outside) ? kOutside : 0) | look_at_groups(block));
      seen |= flags_[static_cast<size_t>(block)];
    }
    for (; block < to; ++block) {
      std::uint8_t flags = 0;
      for (qsizetype at = block * kUnits; at < std::min(n_, (block + 1) * kUnits); ++at) {
        if (is_escape_start(d_[at]) || QChar::isSurrogate(d_[at])) flags |= kEscape;
        if (base64_value(d_[at]) < 0) flags |= kOutside;
      }
      flags_[static_cast<size_t>(block)] = static_cast<std::uint8_t>(flags | look_at_groups(block));
      seen |= flags_[static_cast<size_t>(block)];
    }
    return seen;
  }

  // kGroupOpen when a group of the block, within the text, may let a
  // stretch of printable bytes through.
  std::uint8_t look_at_groups(qsizetype block) const {
    if (group_units_ == 0) return 0;
    for (qsizetype at = block * kUnits; at < (block + 1) * kUnits && at + group_units_ <= n_; at += group_stride_) {
      if (group_alignments(d_, at, group_units_)) return kGroupOpen;
    }
    return 0;
  }

#if defined(__x86_64__)
  // Four blocks a round, two at a time narrowed to bytes with signed
  // saturation (a unit from 0x80 to 0x7FFF reads 0x7F, which is outside the
  // alphabets; one from 0x8000 on, surrogates among them, reads 0x80, which
  // the table reads as 0: outside, and an escape start to be looked at
  // again one by one), each byte's class read from the table. Bytes 8k to
  // 8k + 7 of a packed pair are units of its first block for even k, of
  // its second for odd k. A round of four blocks of Base64 with no group
  // open (most of a long data URI) stores their flags at once.
  template <int kGroup>
  ZELO_AVX512 qsizetype classify_avx512(qsizetype block, qsizetype to, std::uint8_t& seen) {
    alignas(64) static constexpr std::array<std::uint8_t, 128> kClasses = [] {
      std::array<std::uint8_t, 128> classes = kUnitClasses;
      classes[0] = kUnitOutside | kUnitEscape;
      return classes;
    }();
    const __m512i low_half = _mm512_load_si512(kClasses.data());
    const __m512i high_half = _mm512_load_si512(kClasses.data() + 64);
    // The bands whose grams end in the blocks of the rounds, four a round
    // (as many as 128 units hold when a band is 32 or longer; the rest
    // after the rounds).
    const qsizetype rounds_end = block + (to - block) / 4 * 4;
    BandChecks checks;
    if (bands_) checks = band_checks(first_band_ending_at(block * kUnits), first_band_ending_at(rounds_end * kUnits));
    const __m512i flag_bits = _mm512_set1_epi8(static_cast<char>(kEscape | kOutside));
    const char16_t* const d = d_;
    std::uint8_t* const flags = flags_.data();
    for (; block < rounds_end; block += 4) {
      for (int k = 0; k < 4; ++k) {
        if (checks.left()) checks.look_at_next();
      }
      const char16_t* p = d + block * kUnits;
      // The next blocks asked about, on their way while these are read.
      for (int line = 0; line < 4; ++line)
        _mm_prefetch(reinterpret_cast<const char*>(p + kAhead * kUnits) + 64 * line, _MM_HINT_T0);
      const __m512i classes01 = _mm512_permutex2var_epi8(low_half, pair_bytes(p), high_half);
      const __m512i classes23 = _mm512_permutex2var_epi8(low_half, pair_bytes(p + 2 * kUnits), high_half);
      const bool flagged = _mm512_test_epi8_mask(_mm512_or_si512(classes01, classes23), flag_bits) != 0;
      const std::uint32_t open = open_groups<kGroup>(classes01, classes23);
      if (!flagged && !open) [[likely]] {
        std::memset(flags + block, 0, 4);
        continue;
      }
      const std::uint32_t open_blocks = open_blocks_of<kGroup>(open);
      store_pair(flags + block, classes01, open_blocks);
      store_pair(flags + block + 2, classes23, open_blocks >> 2);
      seen |= flags[block] | flags[block + 1] | flags[block + 2] | flags[block + 3];
    }
    while (checks.left()) checks.look_at_next();
    checks.mark_unread();
    return block;
  }
  // Two blocks from `p` on, their units narrowed to bytes.
  ZELO_AVX512 static __m512i pair_bytes(const char16_t* p) {
    return _mm512_packs_epi16(_mm512_loadu_si512(p), _mm512_loadu_si512(p + kUnits));
  }
  // Bits 2l and 2l + 1: a stretch of printable bytes may pass through the
  // 16 units of lane l of `groups`, each lane a group's two qwords: the OR
  // of the two puts the group's units of residue j modulo 4 in bytes j and
  // j + 4, and the first qword is tested for alignments 0 and 2, the
  // second for 1 and 3.
  // (The zero-masking forms of the shuffles: the plain ones start from an
  // undefined vector, which the compiler warns of without optimisation.)
  ZELO_AVX512 static std::uint32_t open_lanes(__m512i groups) {
    const __m512i folded = _mm512_or_si512(groups, _mm512_maskz_shuffle_epi32(0xFFFF, groups, _MM_PERM_BADC));
    return _mm512_testn_epi64_mask(folded, _mm512_load_si512(kGroupTests[0].data())) |
           _mm512_testn_epi64_mask(folded, _mm512_load_si512(kGroupTests[1].data()));
  }
  // Nonzero when a stretch of printable bytes may pass through a group of
  // the four blocks (0 when no groups are looked for); open_blocks_of
  // tells whose. Qword k of a packed pair holds 8 units of block k % 2.
  template <int kGroup>
  ZELO_AVX512 static std::uint32_t open_groups(__m512i classes01, __m512i classes23) {
    if constexpr (kGroup == 32) {
      // The first 16 units of each block, a lane each.
      alignas(64) static constexpr std::array<std::uint64_t, 8> kFirsts = {0, 2, 1, 3, 8, 10, 9, 11};
      return open_lanes(_mm512_permutex2var_epi64(classes01, _mm512_load_si512(kFirsts.data()), classes23));
    } else if constexpr (kGroup == 16) {
      // Both groups of 16 of each block: lanes 0 and 1 are the first
      // block's.
      alignas(64) static constexpr std::array<std::uint64_t, 8> kGroups = {0, 2, 4, 6, 1, 3, 5, 7};
      const __m512i order = _mm512_load_si512(kGroups.data());
      return open_lanes(_mm512_maskz_permutexvar_epi64(0xFF, order, classes01)) |
             open_lanes(_mm512_maskz_permutexvar_epi64(0xFF, order, classes23)) << 8;
    } else if constexpr (kGroup == 8) {
      // Each qword a group of 8.
      std::uint32_t open = 0;
      for (int a = 0; a < 4; ++a) {
        const __m512i test = _mm512_load_si512(kGroupTests[2 + a].data());
        open |= static_cast<std::uint32_t>(_mm512_testn_epi64_mask(classes01, test)) |
                static_cast<std::uint32_t>(_mm512_testn_epi64_mask(classes23, test)) << 8;
      }
      return open;
    } else {
      (void)classes01;
      (void)classes23;
      return 0;
    }
  }
  // Bit b: a group of block b of the four is open.
  template <int kGroup>
  static std::uint32_t open_blocks_of(std::uint32_t open) {
    std::uint32_t blocks = 0;
    for (int b = 0; b < 4; ++b) {
      const std::uint32_t bits = kGroup == 32 ? (open >> (2 * b)) & 3u
                                 : kGroup == 16 ? (open >> (4 * b)) & 15u
                                                : (open >> (8 * (b / 2))) & (b % 2 ? 0xAAu : 0x55u);
      blocks |= static_cast<std::uint32_t>(bits != 0) << b;
    }
    return blocks;
  }
  // The flags of the pair of blocks whose classes are packed in `classes`
  // (bit b of `open`: block b has an open group).
  ZELO_AVX512 static void store_pair(std::uint8_t* flags, __m512i classes, std::uint32_t open) {
    const std::uint64_t escape = _mm512_test_epi8_mask(classes, _mm512_set1_epi8(kEscape));
    const std::uint64_t outside = _mm512_test_epi8_mask(classes, _mm512_set1_epi8(kOutside));
    for (int half = 0; half < 2; ++half) {
      const std::uint64_t units = 0x00FF'00FF'00FF'00FFull << (8 * half);
      flags[half] = static_cast<std::uint8_t>(((escape & units) ? kEscape : 0) | ((outside & units) ? kOutside : 0) |
                                              ((open >> half & 1u) ? kGroupOpen : 0));
    }
  }

  // Bit q: qword q of `bad` has none of the bits of kNibbleTests[k]'s.
  __attribute__((target("avx2"))) static unsigned passes_nibble_test(__m256i bad, int k) {
    const __m256i test = _mm256_load_si256(reinterpret_cast<const __m256i*>(kNibbleTests[k].data()));
    return static_cast<unsigned>(_mm256_movemask_pd(
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(bad, test), _mm256_setzero_si256()))));
  }
  // The units of a block narrowed to bytes (any above 0xFE reads 0xFF, and
  // is looked at again one by one) and classified by their two nibbles:
  // each bit of the tables marks a set of high nibbles times a set of low
  // ones, and a byte is in a set when both of its nibbles have that bit.
  // Bytes 8k to 8k + 7 of a block are its units 8 * (k / 2 + 2 * (k % 2))
  // on: a lane holds units 0-7 and 16-23, the other 8-15 and 24-31.
  template <int kGroup>
  __attribute__((target("avx2"))) qsizetype classify_avx2(qsizetype block, qsizetype to, std::uint8_t& seen) {
    // Bits 0-4: the Base64 alphabets ("+-/", digits, "A-O a-o", "P-Z p-z",
    // "_"); bits 5-7: "\", "% &", 0xFF.
    alignas(32) static constexpr std::uint8_t kHigh[32] = {
        0x00, 0x00, 0x41, 0x02, 0x04, 0x38, 0x04, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x80,
        0x00, 0x00, 0x41, 0x02, 0x04, 0x38, 0x04, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x80};
    alignas(32) static constexpr std::uint8_t kLow[32] = {
        0x0A, 0x0E, 0x0E, 0x0E, 0x0E, 0x4E, 0x4E, 0x0E, 0x0E, 0x0E, 0x0C, 0x05, 0x24, 0x05, 0x04, 0x95,
        0x0A, 0x0E, 0x0E, 0x0E, 0x0E, 0x4E, 0x4E, 0x0E, 0x0E, 0x0E, 0x0C, 0x05, 0x24, 0x05, 0x04, 0x95};
    const __m256i high_table = _mm256_load_si256(reinterpret_cast<const __m256i*>(kHigh));
    const __m256i low_table = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLow));
    const __m256i bad_low =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbleBad.low.data())));
    const __m256i bad_high =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbleBad.high.data())));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i alphabet = _mm256_set1_epi8(0x1F);
    const __m256i escapes = _mm256_set1_epi8(static_cast<char>(0xE0));
    const __m256i byte_max = _mm256_set1_epi16(0xFF);
    const __m256i zero = _mm256_setzero_si256();
    std::uint8_t* flags = flags_.data();
    const char16_t* d = d_;
    // Four blocks a round: their loads are under way together.
    for (; block < to; block += 4) {
      const int blocks = static_cast<int>(std::min<qsizetype>(4, to - block));
      for (int b = 0; b < blocks; ++b) {
        const auto* p = reinterpret_cast<const __m256i*>(d + (block + b) * kUnits);
        const __m256i bytes = _mm256_packus_epi16(_mm256_min_epu16(_mm256_loadu_si256(p), byte_max),
                                                  _mm256_min_epu16(_mm256_loadu_si256(p + 1), byte_max));
        const __m256i low = _mm256_and_si256(bytes, nibble);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
        const __m256i classes =
            _mm256_and_si256(_mm256_shuffle_epi8(low_table, low), _mm256_shuffle_epi8(high_table, high));
        const int escape = _mm256_testz_si256(classes, escapes) ? 0 : kEscape;
        const auto outside_bytes = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(classes, alphabet), zero)));
        int open = 0;
        if constexpr (kGroup != 0) {
          const __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(bad_low, low), _mm256_shuffle_epi8(bad_high, high));
          // Per qword (units 0-7, 16-23, 8-15, 24-31) or per group of 16
          // (0-15, 16-31, twice): bit k of `passes` for qword k % 4.
          const __m256i tested = kGroup >= 16 ? _mm256_or_si256(bad, _mm256_permute4x64_epi64(bad, 0x4E)) : bad;
          if constexpr (kGroup >= 16) {
            // Bits 0 and 2: group 0 (alignments 0 and 1, then 2 and 3);
            // bits 1 and 3: group 1.
            const unsigned passes = passes_nibble_test(tested, 0) | passes_nibble_test(tested, 1);
            const bool first = (passes & 0b0101) && !(outside_bytes & 0x00FF00FFu);
            // One group a block at a stride of 32: the first.
            const bool second = kGroup == 16 && (passes & 0b1010) && !(outside_bytes & 0xFF00FF00u);
            open = first || second ? kGroupOpen : 0;
          } else {
            const unsigned passes = passes_nibble_test(tested, 2) | passes_nibble_test(tested, 3) |
                                    passes_nibble_test(tested, 4) | passes_nibble_test(tested, 5);
            for (int q = 0; q < 4; ++q) {
              if ((passes >> q & 1) && !((outside_bytes >> (8 * q)) & 0xFFu)) open = kGroupOpen;
            }
          }
        }
        flags[block + b] = static_cast<std::uint8_t>(escape | (outside_bytes ? kOutside : 0) | open);
        seen |= flags[block + b];
      }
    }
    return to;
  }
#endif

  // The bands whose grams end in blocks [from, to), each looked at.
  ZELO_SSE42 void look_at_bands(qsizetype from, qsizetype to) {
    BandChecks checks = band_checks(first_band_ending_at(from * kUnits), first_band_ending_at(to * kUnits));
    while (checks.left()) checks.look_at_next();
    checks.mark_unread();
  }
  // The first band whose gram ends at or after `unit`.
  qsizetype first_band_ending_at(qsizetype unit) const {
    const qsizetype band = bands_->band();
    return std::max<qsizetype>(0, (unit - (bands_->window - 1) + band - 1) / band);
  }
  // The checks of bands in order, what they read held by value (a block's
  // flags stored between two checks could make the compiler read them
  // again).
  struct BandChecks {
    const SkipTable* table = nullptr;
    const char16_t* d = nullptr;
    const char16_t* text_end = nullptr;
    const char16_t* end_gram = nullptr;  // the end of the next band's first window
    const char16_t* stop = nullptr;      // the same of the first band not looked at
    qsizetype band = 0;
    std::uint64_t* hits = nullptr;
    // Bands whose first window passes the end of the text: marked, never
    // read.
    qsizetype unread_from = 0, unread_to = 0;

    bool left() const { return end_gram < stop; }
    // Bands are looked at as blocks are classified only where the
    // processor has AVX-512, and so CRC-32C.
    [[gnu::always_inline]] ZELO_SSE42 void look_at_next() {
      if (table->band_may_match_crc(end_gram, text_end)) [[unlikely]]
        mark((end_gram - d - table->window) / band);
      end_gram += band;
    }
    void mark_unread() const {
      for (qsizetype k = unread_from; k < unread_to; ++k) mark(k);
    }
    void mark(qsizetype k) const { hits[k / 64] |= std::uint64_t{1} << (k % 64); }
  };
  // The checks of bands [first, end).
  BandChecks band_checks(qsizetype first, qsizetype end) {
    const qsizetype band = bands_->band();
    const qsizetype window = bands_->window;
    const qsizetype read_end = std::clamp<qsizetype>(n_ >= window ? (n_ - window) / band + 1 : 0, first, end);
    BandChecks checks;
    checks.table = bands_;
    checks.d = d_;
    checks.text_end = d_ + n_;
    checks.end_gram = d_ + first * band + window;
    checks.stop = d_ + read_end * band + window;
    checks.band = band;
    checks.hits = band_hits_.data();
    checks.unread_from = read_end;
    checks.unread_to = end;
    return checks;
  }

  // A text shorter than this is scanned before bands would pay.
  static constexpr qsizetype kBandsMinText = 8192;

  const char16_t* d_;
  qsizetype n_;
  qsizetype group_units_;
  qsizetype group_stride_;
  std::vector<std::uint8_t> flags_;
  const SkipTable* bands_ = nullptr;
  // Bit k: band k may hold a pattern's start.
  std::vector<std::uint64_t> band_hits_;
};

// The first j >= from + period whose unit differs from the one `period`
// before it: where the run that repeats d[from, from + period) ends.
qsizetype repeats_until(const char16_t* d, qsizetype n, qsizetype from, qsizetype period) {
  constexpr qsizetype kBlock = 4096;
  qsizetype j = from + period;
  while (j < n) {
    const qsizetype len = std::min(kBlock, n - j);
    if (std::memcmp(d + j, d + j - period, static_cast<size_t>(len) * sizeof(char16_t)) != 0) {
      for (qsizetype k = 0; k < len; ++k) {
        if (d[j + k] != d[j + k - period]) return j + k;
      }
    }
    j += len;
  }
  return n;
}

bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool is_base64_char(char16_t c, bool url_safe) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return url_safe ? (c == '-' || c == '_') : (c == '+' || c == '/');
}


int digit_value(char16_t u, int base) {
  int v = -1;
  if (u >= '0' && u <= '9') v = u - '0';
  else if (u >= 'a' && u <= 'f') v = u - 'a' + 10;
  else if (u >= 'A' && u <= 'F') v = u - 'A' + 10;
  return v < base ? v : -1;
}

bool valid_code_point(std::int64_t v) { return v >= 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

struct NamedReference {
  QLatin1String name;  // with its ";"
  char32_t code;
};

// The named references of HTML for ASCII punctuation and the two controls
// that have one.
const NamedReference kNamedReferences[] = {
    {QLatin1String("excl;"), '!'},     {QLatin1String("quot;"), '"'},     {QLatin1String("QUOT;"), '"'},
    {QLatin1String("num;"), '#'},      {QLatin1String("dollar;"), '$'},   {QLatin1String("percnt;"), '%'},
    {QLatin1String("amp;"), '&'},      {QLatin1String("AMP;"), '&'},      {QLatin1String("apos;"), '\''},
    {QLatin1String("lpar;"), '('},     {QLatin1String("rpar;"), ')'},     {QLatin1String("ast;"), '*'},
    {QLatin1String("midast;"), '*'},   {QLatin1String("plus;"), '+'},     {QLatin1String("comma;"), ','},
    {QLatin1String("period;"), '.'},   {QLatin1String("sol;"), '/'},      {QLatin1String("colon;"), ':'},
    {QLatin1String("semi;"), ';'},     {QLatin1String("lt;"), '<'},       {QLatin1String("LT;"), '<'},
    {QLatin1String("equals;"), '='},   {QLatin1String("gt;"), '>'},       {QLatin1String("GT;"), '>'},
    {QLatin1String("quest;"), '?'},    {QLatin1String("commat;"), '@'},   {QLatin1String("lsqb;"), '['},
    {QLatin1String("lbrack;"), '['},   {QLatin1String("bsol;"), '\\'},    {QLatin1String("rsqb;"), ']'},
    {QLatin1String("rbrack;"), ']'},   {QLatin1String("Hat;"), '^'},      {QLatin1String("lowbar;"), '_'},
    {QLatin1String("UnderBar;"), '_'}, {QLatin1String("grave;"), '`'},    {QLatin1String("lcub;"), '{'},
    {QLatin1String("lbrace;"), '{'},   {QLatin1String("verbar;"), '|'},   {QLatin1String("vert;"), '|'},
    {QLatin1String("rcub;"), '}'},     {QLatin1String("rbrace;"), '}'},   {QLatin1String("Tab;"), '\t'},
    {QLatin1String("NewLine;"), '\n'},
};

// The fewest characters in a row of a Base64 run whose top bits a stretch
// of `bytes` printable bytes sets (see kUnitClasses), whatever byte of a
// quantum it begins at: each byte's top bits are in one character (the
// first, second or third of its quantum), and the fourth of a quantum
// holds none.
constexpr qsizetype printable_span(qsizetype bytes) {
  const auto top_char = [](qsizetype byte) { return 4 * (byte / 3) + byte % 3; };
  qsizetype span = top_char(bytes - 1) - top_char(0) + 1;
  for (qsizetype first = 1; first < 3; ++first)
    span = std::min(span, top_char(first + bytes - 1) - top_char(first) + 1);
  return span;
}
static_assert(printable_span(37) == 49 && printable_span(24) == 31 && printable_span(23) == 30 &&
              printable_span(12) == 15 && printable_span(11) == 14);

// The Base64 runs of `bytes` at each of the three positions it may start
// at inside longer data: only the characters that depend on these bytes
// alone; `lead` and `trail` count those around them that carry some bits.
void add_base64_patterns(const QByteArray& bytes, std::vector<Pattern>& out) {
  static const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const qsizetype n = bytes.size();
  for (int align = 0; align < 3; ++align) {
    // Bit offsets: the secret covers [8 * align, 8 * (align + n)).
    const qsizetype first = (8 * align + 5) / 6;   // first character of its bits alone
    const qsizetype end = (8 * (align + n)) / 6;   // past the last such character
    if (end - first < kMinBase64Chars) continue;
    Pattern standard;
    standard.base64 = true;
    standard.lead = static_cast<int>(first);
    standard.trail = (8 * (align + n)) % 6 != 0 ? 1 : 0;
    for (qsizetype c = first; c < end; ++c) {
      std::uint32_t v = 0;
      for (int bit = 0; bit < 6; ++bit) {
        const qsizetype at = 6 * c + bit - 8 * align;  // bit index inside the secret
        const auto byte = static_cast<unsigned char>(bytes.at(static_cast<int>(at / 8)));
        v = (v << 1) | ((byte >> (7 - at % 8)) & 1u);
      }
      standard.code_points.push_back(static_cast<unsigned char>(kStandard[v]));
    }
    Pattern url_safe = standard;
    url_safe.url_safe = true;
    bool differs = false;
    for (char32_t& c : url_safe.code_points) {
      if (c == '+') c = '-', differs = true;
      else if (c == '/') c = '_', differs = true;
    }
    out.push_back(std::move(standard));
    if (differs) out.push_back(std::move(url_safe));
  }
}

}  // namespace
}  // namespace mask_scan

// The patterns of every secret, indexed by their first character.
struct SecretMask::Compiled {
  std::vector<mask_scan::Pattern> patterns;
  std::array<std::vector<int>, 128> ascii_first;
  std::vector<std::pair<char32_t, int>> other_first;  // sorted
  std::array<bool, 128> ascii_candidate{};
  std::vector<char16_t> other_candidate;  // sorted
  bool backslash_first = false;
  // The most characters a Base64 run takes before its start.
  int base64_lead = 0;
  // The fewest characters a Base64 run must have to hold a spelling of a
  // secret (whose bytes are at least as many as the shortest secret's).
  qsizetype decoded_run_min = 0;
  // The UTF-8 length of the shortest secret, and whether every secret is
  // printable ASCII (then so is each of its spellings).
  qsizetype shortest_bytes = 0;
  bool printable_ascii = true;
  mask_scan::SkipTable skip;
  // The aligned groups of units, one every `group_stride`, a stretch of a
  // Base64 run that decodes to as many printable bytes as the shortest
  // secret holds one of whole (see TextBlocks): 16 or 8 units; 0 when the
  // secrets are too short for either.
  qsizetype group_units = 0;
  qsizetype group_stride = 0;

  explicit Compiled(const QStringList& secrets) {
    qsizetype shortest = -1;
    for (const QString& secret : secrets) {
      const qsizetype bytes = secret.toUtf8().size();
      shortest = shortest < 0 ? bytes : std::min(shortest, bytes);
      for (const QChar c : secret) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) printable_ascii = false;
      }
      mask_scan::Pattern literal;
      for (const uint cp : secret.toUcs4()) literal.code_points.push_back(static_cast<char32_t>(cp));
      patterns.push_back(std::move(literal));
      mask_scan::add_base64_patterns(secret.toUtf8(), patterns);
    }
    ascii_candidate['\\'] = ascii_candidate['%'] = ascii_candidate['&'] = true;
    for (int i = 0; i < static_cast<int>(patterns.size()); ++i) {
      const char32_t first = patterns[i].code_points.front();
      if (first < 128) {
        ascii_first[first].push_back(i);
        ascii_candidate[first] = true;
      } else {
        other_first.emplace_back(first, i);
        other_candidate.push_back(first > 0xFFFF ? QChar::highSurrogate(first) : static_cast<char16_t>(first));
      }
      if (first == ' ') ascii_candidate['+'] = true;
      if (first == '\\') backslash_first = true;
      if (patterns[i].base64) base64_lead = std::max(base64_lead, patterns[i].lead);
    }
    std::sort(other_first.begin(), other_first.end());
    std::sort(other_candidate.begin(), other_candidate.end());
    decoded_run_min = std::max<qsizetype>(mask_scan::kMinBase64Chars, (8 * shortest + 5) / 6);
    shortest_bytes = std::max<qsizetype>(shortest, 1);
    // Characters in a row hold a whole group of `units` of those a `stride`
    // apart when there are at least stride + units - 1 of them.
    const qsizetype span = mask_scan::printable_span(shortest_bytes);
    for (const auto& [units, stride] : {std::pair{16, 32}, std::pair{16, 16}, std::pair{8, 8}}) {
      if (span >= stride + units - 1) {
        group_units = units;
        group_stride = stride;
        break;
      }
    }
    build_skip_table();
  }

  // The patterns that can stand written as themselves in a stretch without
  // escapes (none of their characters begins one or lies beyond the first
  // plane) decide the skips; every pattern bounds how far an attempt reads
  // (a Base64 run takes its trail and padding too).
  void build_skip_table() {
    std::vector<const std::vector<char32_t>*> plain;
    size_t longest = 0;
    for (const mask_scan::Pattern& pattern : patterns) {
      longest = std::max(longest, pattern.code_points.size());
      const bool as_written = std::none_of(pattern.code_points.begin(), pattern.code_points.end(), [](char32_t c) {
        return c > 0xFFFF || mask_scan::is_escape_start(static_cast<char16_t>(c));
      });
      if (as_written) plain.push_back(&pattern.code_points);
    }
    skip.reach = static_cast<int>(longest) + 4;
    size_t window = longest;
    for (const auto* cps : plain) window = std::min(window, cps->size());
    if (window < 3) return;
    skip.window = static_cast<int>(std::min<size_t>(window, 255));
    skip.gram = skip.window >= 6 ? 3 : 2;
    skip.gram_bits = skip.gram == 3 ? 0x0000'FFFF'FFFF'FFFFull : 0x0000'FFFF'FFFF'0000ull;
#if defined(__x86_64__)
    skip.crc_filter = __builtin_cpu_supports("sse4.2");
#endif
    skip.shift.fill(static_cast<std::uint8_t>(skip.window - skip.gram + 1));
    for (const auto* cps : plain) {
      // Each gram of the window, of either length, as the text holds it
      // before `read` + 4 (with the unit there and those before it that
      // are read with it), `from_end` units before the window's end.
      const auto each_gram = [&](int length, auto&& enter) {
        for (int end = length - 1; end < skip.window; ++end) {
          char16_t read[5] = {};
          char16_t* units = read + 4 - length;
          for (int k = 0; k < length; ++k) units[k] = static_cast<char16_t>((*cps)[end - length + 1 + k]);
          // A blank may be written "+": the gram is entered with each of
          // its blanks and "+" written either way.
          std::array<int, 4> either{};
          int eithers = 0;
          for (int k = 0; k < length; ++k) {
            if (units[k] == u' ' || units[k] == u'+') either[static_cast<size_t>(eithers++)] = k;
          }
          for (int spelling = 0; spelling < (1 << eithers); ++spelling) {
            for (int e = 0; e < eithers; ++e)
              units[either[static_cast<size_t>(e)]] = (spelling >> e) & 1 ? u'+' : u' ';
            enter(read + 4, skip.window - 1 - end);
          }
        }
      };
      each_gram(skip.gram, [&](const char16_t* end_gram, int from_end) { skip.enter(end_gram, from_end); });
      if (skip.window >= 4) each_gram(4, [&](const char16_t* end_gram, int) { skip.enter_filtered(end_gram); });
    }
    skip.usable = true;
  }

  bool candidate(char16_t c) const {
    return c < 128 ? ascii_candidate[c] : std::binary_search(other_candidate.begin(), other_candidate.end(), c);
  }

  template <class F>
  void for_each_pattern_beginning(char32_t cp, F&& f) const {
    if (cp < 128) {
      for (const int i : ascii_first[cp]) f(i);
      return;
    }
    auto it = std::lower_bound(other_first.begin(), other_first.end(), std::make_pair(cp, 0));
    for (; it != other_first.end() && it->first == cp; ++it) f(it->second);
  }
};

namespace mask_scan {
namespace {

// One character read at a position: its code point and where it ends.
struct Unit {
  char32_t cp;
  qsizetype end;
};

// The few characters a position may spell, kept without repeats.
class Units {
 public:
  void add(char32_t cp, qsizetype end) {
    for (int i = 0; i < size_; ++i) {
      if (items_[i].cp == cp && items_[i].end == end) return;
    }
    if (size_ < kCapacity) items_[size_++] = Unit{cp, end};
  }
  const Unit* begin() const { return items_; }
  const Unit* end() const { return items_ + size_; }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr int kCapacity = 48;
  Unit items_[kCapacity];  // only the first size_ are set
  int size_ = 0;
};

// Positions, kept without repeats; a few live inline.
class Ends {
 public:
  void add(qsizetype end) {
    for (int i = 0; i < size_; ++i) {
      if (at(i) == end) return;
    }
    if (size_ < kInline) {
      inline_[size_] = end;
    } else {
      more_.push_back(end);
    }
    ++size_;
  }
  void clear() {
    size_ = 0;
    more_.clear();
  }
  bool empty() const { return size_ == 0; }
  int size() const { return size_; }
  qsizetype at(int i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }
  qsizetype max() const {
    qsizetype m = at(0);
    for (int i = 1; i < size_; ++i) m = std::max(m, at(i));
    return m;
  }

 private:
  static constexpr int kInline = 8;
  qsizetype inline_[kInline];  // only the first size_ are set
  std::vector<qsizetype> more_;
  int size_ = 0;
};

struct Found {
  qsizetype from = -1;
  qsizetype to = -1;
  // Where a text that is cut before `to` must go on from for what follows
  // it to find the occurrence again: `from`, or, in a Base64 run, the
  // beginning of the quantum that holds its first byte.
  qsizetype restart = -1;
  bool ok() const { return to > from; }
  qsizetype restart_at() const { return restart < 0 ? from : restart; }
};

// One pass over a text. `reach` is the furthest position an attempt has
// read (the text's size when it wanted to read past the end): an attempt's
// outcome depends on nothing beyond it, which is what lets a failed start
// inside a repeating run stand for every start like it.
class Scan {
 public:
  Scan(const SecretMask::Compiled& compiled, const QString& text, int max_nesting)
      : c_(compiled), d_(reinterpret_cast<const char16_t*>(text.constData())), n_(text.size()),
        max_nesting_(max_nesting) {}

  qsizetype size() const { return n_; }
  char16_t at(qsizetype i) const { return d_[i]; }

  qsizetype reach = 0;

  qsizetype next_candidate(qsizetype i) const {
    while (i < n_ && !c_.candidate(d_[i])) ++i;
    return i;
  }

  // The longest spelling of any pattern that begins at `start`.
  Found try_start(qsizetype start) {
    Found best;
    const auto try_patterns = [&](char32_t cp) {
      c_.for_each_pattern_beginning(cp, [&](int index) {
        const Pattern& pattern = c_.patterns[index];
        const qsizetype end = match_rest(pattern, first_ends_);
        if (end < 0) return;
        Found found{start, end};
        if (pattern.base64) widen_base64(pattern, found);
        if (!best.ok()) {
          best = found;
        } else {
          best.from = std::min(best.from, found.from);
          best.to = std::max(best.to, found.to);
        }
      });
    };
    if (!has(start)) return best;
    const char16_t c = d_[start];
    if (!is_escape_start(c) && c != '+' && !QChar::isSurrogate(c)) {
      // Written as itself: the common case, one way only.
      first_ends_.clear();
      first_ends_.add(start + 1);
      try_patterns(c);
      return best;
    }
    Units first;
    units(start, 0, first);
    for (const Unit& u : first) {
      // Every first character with this code point, once.
      bool seen = false;
      for (const Unit* v = first.begin(); v != &u; ++v) {
        if (v->cp == u.cp) seen = true;
      }
      if (seen) continue;
      first_ends_.clear();
      for (const Unit& v : first) {
        if (v.cp == u.cp) first_ends_.add(v.end);
      }
      try_patterns(u.cp);
    }
    return best;
  }

  // After a failed start: where the next start worth trying is. A start
  // inside a run of backslashes reads what the first one read; a start
  // inside a run that repeats a short pattern, far enough from its end,
  // reads a shifted copy of what one of the first starts read.
  qsizetype next_after_failure(qsizetype i, bool touched_end) {
    constexpr qsizetype kMaxPeriod = 64;
    constexpr int kFailuresBetweenLooks = 16;
    qsizetype next = i + 1;
    if (d_[i] == '\\' && !c_.backslash_first) {
      next = run_end(i, '\\');
      repeats_.push_back({i, next, 1});
    }
    if (touched_end) return next;
    // Looked for only now and then: in ordinary text the look finds nothing.
    if (++failures_since_look_ < kFailuresBetweenLooks) return next;
    failures_since_look_ = 0;
    const qsizetype extent = reach - i + 1;
    for (qsizetype period = 1; period <= kMaxPeriod; ++period) {
      constexpr qsizetype kProbe = 16;
      if (i + period + kProbe > n_) break;
      bool repeats = true;
      for (qsizetype j = i + period; j < i + period + kProbe; ++j) {
        if (d_[j] != d_[j - period]) {
          repeats = false;
          break;
        }
      }
      if (!repeats) continue;
      const qsizetype run_end = periodic_end(i, period);
      if (run_end - i < 4 * (extent + period) + 64) return next;
      qsizetype widest = extent;
      for (qsizetype r = 1; r < period; ++r) {
        reach = i + r;
        const Found found = try_start(i + r);
        if (found.ok() || reach >= n_) return next;
        widest = std::max(widest, reach - (i + r) + 1);
      }
      repeats_.push_back({i, run_end, period});
      return std::max(next, run_end - widest + 1);
    }
    return i + 1;
  }

  // A stretch of the text that repeats a short pattern: every unit from
  // from + period on equals the one `period` before it. Those the scan
  // passed over, in the order it met them.
  struct Repeat {
    qsizetype from, to, period;
  };
  const std::vector<Repeat>& repeats() const { return repeats_; }

  // One character of a Base64 run: its value and where its spelling is.
  struct Base64Char {
    qsizetype from, to;
    int value;
  };
  struct Base64Run {
    qsizetype end = 0;         // past its last character
    qsizetype padded_end = 0;  // past the padding that follows it
    bool open = false;         // the text ended while it was read
  };

  // Whether the escape at `p` spells "+", "/", "-" or "_": a Base64 run
  // may begin with one ("%2B..." when its first character was escaped).
  bool escaped_base64_at(qsizetype p) { return escaped(p, false).end >= 0; }

  // The Base64 run that begins at `p` (a character of the alphabet, or an
  // escape of one), its characters written as themselves or, where a layer
  // escaped them, as an escape of "+", "/", "-" or "_" (what escapers
  // change in Base64).
  Base64Run read_base64_run(qsizetype p, std::vector<Base64Char>& chars) {
    chars.clear();
    reach = p;
    Base64Run run;
    qsizetype q = p;
    while (has(q)) {
      // Characters written as themselves, the common case.
      while (q < n_) {
        const int v = base64_value(d_[q]);
        if (v < 0) break;
        chars.push_back({q, q + 1, v});
        ++q;
      }
      if (!has(q)) break;
      const char16_t c = d_[q];
      if (!is_escape_start(c)) break;
      const Unit u = escaped(q, false);
      if (u.end < 0) break;
      chars.push_back({q, u.end, base64_value(static_cast<char16_t>(u.cp))});
      q = u.end;
    }
    run.end = q;
    for (int k = 0; k < 2 && has(q); ++k) {
      if (d_[q] == '=') {
        ++q;
      } else if (is_escape_start(d_[q])) {
        const Unit u = escaped(q, true);
        if (u.end < 0) break;
        q = u.end;
      } else {
        break;
      }
    }
    run.padded_end = q;
    run.open = q == run.end && reach >= n_;
    return run;
  }

 private:
  // The longest escape at `at` that spells "=" (`padding`) or one of the
  // Base64 characters escapers change; none: end -1.
  Unit escaped(qsizetype at, bool padding) {
    Units spelled;
    units(at, 0, spelled);
    Unit best{0, -1};
    for (const Unit& u : spelled) {
      if (u.end <= at + 1) continue;
      const bool wanted = padding ? u.cp == '=' : (u.cp == '+' || u.cp == '/' || u.cp == '-' || u.cp == '_');
      if (wanted && u.end > best.end) best = u;
    }
    return best;
  }

  bool has(qsizetype i) {
    if (i >= n_) {
      reach = n_;
      return false;
    }
    if (i > reach) reach = i;
    return true;
  }
  bool is(qsizetype i, char16_t c) { return has(i) && d_[i] == c; }

  std::int64_t hex(qsizetype at, int digits) {
    std::int64_t v = 0;
    for (int i = 0; i < digits; ++i) {
      if (!has(at + i)) return -1;
      const int d = digit_value(d_[at + i], 16);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  qsizetype periodic_end(qsizetype i, qsizetype period) const { return repeats_until(d_, n_, i, period); }

  // The end of the run of `ch` that holds `p` (d_[p] == ch). Measured
  // once per run: a later question about the same run is answered from the
  // cache, and one about an earlier position of it only reads the part
  // before what is known.
  qsizetype run_end(qsizetype p, char16_t ch) {
    Run& run = ch == '\\' ? backslashes_ : zeros_;
    if (!(run.from <= p && p < run.to)) {
      qsizetype q = p;
      while (q < n_ && q < run.from && d_[q] == ch) ++q;
      if (q == run.from && q < run.to) {
        run.from = p;
      } else {
        run.from = p;
        run.to = periodic_end(p, 1);
      }
    }
    has(run.to);
    return run.to;
  }

  // Every character a spelling that begins at `p` may stand for.
  void units(qsizetype p, int depth, Units& out) {
    if (!has(p)) return;
    const char16_t c = d_[p];
    if (QChar::isHighSurrogate(c) && is_low(p + 1)) {
      out.add(QChar::surrogateToUcs4(c, d_[p + 1]), p + 2);
    } else {
      out.add(c, p + 1);
    }
    if (c == '+') out.add(' ', p + 1);
    if (!is_escape_start(c)) return;
    // The escape's own first character may be spelled in turn ("%25" for
    // "%", "&amp;" for "&", "%5C" for a backslash).
    Units nested;
    if (depth + 1 < max_nesting_ && may_spell_escape_start(p)) units(p, depth + 1, nested);
    backslash_escapes(p, depth, nested, out);
    percent_escapes(p, depth, nested, out);
    entity_escapes(p, depth, nested, out);
  }

  bool is_low(qsizetype i) { return has(i) && QChar::isLowSurrogate(d_[i]); }

  // Whether the escape at `p` may stand for a backslash, "%" or "&" (a
  // quick look, true for every escape that does): only then is it read as
  // the first character of another escape.
  bool may_spell_escape_start(qsizetype p) {
    switch (d_[p]) {
      case '%': {
        if (!has(p + 1)) return false;
        const char16_t c = d_[p + 1];
        if (c == 'u' || c == 'U') return true;
        const std::int64_t byte = hex(p + 1, 2);
        return byte == '%' || byte == '\\' || byte == '&';
      }
      case '&':
        return has(p + 1) && (d_[p + 1] == '#' || QChar::isLetter(d_[p + 1]));
      default: {
        const qsizetype q = run_end(p, '\\');
        if (!has(q)) return false;
        const char16_t e = d_[q];
        return e == 'u' || e == 'U' || e == 'x' || (e >= '0' && e <= '7') || is_escape_start(e);
      }
    }
  }

  // Where a spelling of the escape character `intro` that begins at `p`
  // ends, other than the character as written.
  static void spelled_intro(const Units& nested, qsizetype p, char32_t intro, Ends& out) {
    for (const Unit& u : nested) {
      if (u.cp == intro && u.end > p + 1) out.add(u.end);
    }
  }

  void backslash_escapes(qsizetype p, int depth, const Units& nested, Units& out) {
    Ends intros;
    if (d_[p] == '\\') {
      // Any run of backslashes: a JSON text quoted in another doubles them.
      const qsizetype q = run_end(p, '\\');
      if (q - p >= 2) out.add('\\', p + 2);
      if (q - p >= 4) out.add('\\', p + 4);
      intros.add(q);
    }
    // Spelled by another layer, also when that spelling itself begins with
    // a backslash ("\u00255C": "%5C" with its "%" escaped for JSON).
    spelled_intro(nested, p, '\\', intros);
    for (int k = 0; k < intros.size(); ++k) after_backslash(intros.at(k), depth, out);
  }

  void after_backslash(qsizetype q, int depth, Units& out) {
    if (!has(q)) return;
    const char16_t e = d_[q];
    switch (e) {
      case 'u':
        if (is(q + 1, '{')) {
          braced_hex(q + 2, out);
        } else {
          unicode_escape(q, out);
        }
        break;
      case 'U':
        if (const std::int64_t v = hex(q + 1, 8); valid_code_point(v)) out.add(static_cast<char32_t>(v), q + 9);
        break;
      case 'x':
        if (const std::int64_t v = hex(q + 1, 2); v >= 0) out.add(static_cast<char32_t>(v), q + 3);
        break;
      default:
        break;
    }
    if (e >= '0' && e <= '7') {
      // Octal: one to three digits, each prefix standing for its value.
      std::int64_t v = 0;
      for (int k = 0; k < 3 && has(q + k) && d_[q + k] >= '0' && d_[q + k] <= '7'; ++k) {
        v = v * 8 + (d_[q + k] - '0');
        if (v <= 0xFF) out.add(static_cast<char32_t>(v), q + k + 1);
      }
    }
    static constexpr std::pair<char16_t, char32_t> kNamed[] = {{'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'b', '\b'},
                                                               {'f', '\f'}, {'v', '\v'}, {'0', '\0'}};
    for (const auto& [letter, code] : kNamed) {
      if (e == letter) out.add(code, q + 1);
    }
    if (is_ascii_punctuation(e)) out.add(e, q + 1);
    // The escaped character spelled in turn ("%5C%2F": a backslash, then
    // "/" percent-encoded).
    if (is_escape_start(e) && depth + 1 < max_nesting_) {
      Units inner;
      units(q, depth + 1, inner);
      for (const Unit& u : inner) {
        if (u.end > q + 1 && is_ascii_punctuation(u.cp)) out.add(u.cp, u.end);
      }
    }
  }

  // "\uXXXX" at q ('u'), with a surrogate pair's second half written as
  // itself or escaped after any run of backslashes.
  void unicode_escape(qsizetype q, Units& out) {
    const std::int64_t unit = hex(q + 1, 4);
    if (unit < 0) return;
    const qsizetype r = q + 5;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (is_low(r)) out.add(QChar::surrogateToUcs4(static_cast<char16_t>(unit), d_[r]), r + 1);
      if (is(r, '\\')) {
        const qsizetype s = run_end(r, '\\');
        if (is(s, 'u')) {
          const std::int64_t low = hex(s + 1, 4);
          if (low >= 0xDC00 && low <= 0xDFFF)
            out.add(QChar::surrogateToUcs4(static_cast<char16_t>(unit), static_cast<char16_t>(low)), s + 5);
        }
      }
      return;
    }
    if (valid_code_point(unit)) out.add(static_cast<char32_t>(unit), r);
  }

  // "{…}" of "\u{…}" from its first digit at `at`: any leading zeros, then
  // up to six digits.
  void braced_hex(qsizetype at, Units& out) {
    qsizetype s = at;
    if (is(s, '0')) s = run_end(s, '0');
    std::int64_t v = 0;
    qsizetype j = s;
    for (; j < s + 7 && has(j) && digit_value(d_[j], 16) >= 0; ++j) v = v * 16 + digit_value(d_[j], 16);
    if (j > at && is(j, '}') && valid_code_point(v)) out.add(static_cast<char32_t>(v), j + 1);
  }

  void percent_escapes(qsizetype p, int depth, const Units& nested, Units& out) {
    Ends intros;
    if (d_[p] == '%') intros.add(p + 1);
    spelled_intro(nested, p, '%', intros);
    for (int k = 0; k < intros.size(); ++k) after_percent(intros.at(k), depth, out);
  }

  void after_percent(qsizetype r, int depth, Units& out) {
    if (!has(r)) return;
    if (d_[r] == 'u' || d_[r] == 'U') {
      const std::int64_t v = hex(r + 1, 4);
      if (valid_code_point(v)) out.add(static_cast<char32_t>(v), r + 5);
      return;
    }
    const std::int64_t lead = hex(r, 2);
    if (lead < 0) return;
    if (lead < 0x80) {
      out.add(static_cast<char32_t>(lead), r + 2);
      return;
    }
    int more = 0;
    std::int64_t value = 0;
    if ((lead & 0xE0) == 0xC0) more = 1, value = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) more = 2, value = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) more = 3, value = lead & 0x07;
    else return;
    // Each following byte with its own "%", written or spelled.
    std::vector<std::pair<std::int64_t, qsizetype>> current{{value, r + 2}}, next;
    for (int k = 0; k < more; ++k) {
      next.clear();
      for (const auto& [v, pos] : current) {
        Ends intros;
        if (is(pos, '%')) intros.add(pos + 1);
        if (has(pos) && is_escape_start(d_[pos]) && depth + 1 < max_nesting_) {
          Units spelled;
          units(pos, depth + 1, spelled);
          spelled_intro(spelled, pos, '%', intros);
        }
        for (int i = 0; i < intros.size(); ++i) {
          const qsizetype s = intros.at(i);
          const std::int64_t byte = hex(s, 2);
          if (byte >= 0x80 && byte <= 0xBF) next.emplace_back((v << 6) | (byte & 0x3F), s + 2);
        }
      }
      current.swap(next);
    }
    for (const auto& [v, pos] : current) {
      if (valid_code_point(v)) out.add(static_cast<char32_t>(v), pos);
    }
  }

  void entity_escapes(qsizetype p, int depth, const Units& nested, Units& out) {
    Ends intros;
    if (d_[p] == '&') intros.add(p + 1);
    spelled_intro(nested, p, '&', intros);
    for (int k = 0; k < intros.size(); ++k) after_ampersand(intros.at(k), depth, out);
  }

  // Where the punctuation `ch` at `p` ends: written as itself, or spelled
  // by another layer (the "#" and ";" of a reference escaped for a URL).
  void punctuation_at(qsizetype p, char32_t ch, int depth, Ends& out) {
    if (!has(p)) return;
    if (d_[p] == ch) out.add(p + 1);
    if (is_escape_start(d_[p]) && depth + 1 < max_nesting_) {
      Units spelled;
      units(p, depth + 1, spelled);
      for (const Unit& u : spelled) {
        if (u.cp == ch && u.end > p + 1) out.add(u.end);
      }
    }
  }

  void after_ampersand(qsizetype r, int depth, Units& out) {
    if (!has(r)) return;
    Ends hashes;
    punctuation_at(r, '#', depth, hashes);
    for (int h = 0; h < hashes.size(); ++h) {
      qsizetype s = hashes.at(h);
      int base = 10;
      if (has(s) && (d_[s] == 'x' || d_[s] == 'X')) {
        base = 16;
        ++s;
      }
      qsizetype j = s;
      if (is(j, '0')) j = run_end(j, '0');  // padded with any number of zeros
      std::int64_t v = 0;
      const qsizetype significant = j;
      bool too_long = false;
      while (has(j) && digit_value(d_[j], base) >= 0) {
        // More digits than any code point has: another number.
        if (j - significant >= 8) {
          too_long = true;
          break;
        }
        v = v * base + digit_value(d_[j], base);
        ++j;
      }
      if (!too_long && j > s && valid_code_point(v)) {
        out.add(static_cast<char32_t>(v), j);
        Ends ends;
        punctuation_at(j, ';', depth, ends);
        for (int e = 0; e < ends.size(); ++e) out.add(static_cast<char32_t>(v), ends.at(e));
      }
    }
    if (!hashes.empty()) return;
    if (!has(r) || !QChar::isLetter(d_[r])) return;
    for (const NamedReference& ref : kNamedReferences) {
      const qsizetype len = ref.name.size();
      if (!has(r + len - 1)) {
        // The text ends inside what may be this name.
        continue;
      }
      if (QStringView(d_ + r, len) == ref.name) out.add(ref.code, r + len);
    }
  }

  // The end of the longest spelling of the rest of `pattern` after its
  // first character, which ended at each of `ends`; -1 when there is none.
  qsizetype match_rest(const Pattern& pattern, const Ends& ends) {
    const std::vector<char32_t>& want = pattern.code_points;
    const size_t m = want.size();
    size_t k = 1;
    // One way through characters written as themselves: no set to keep.
    if (ends.size() == 1) {
      qsizetype p = ends.at(0);
      for (; k < m; ++k, ++p) {
        if (!has(p)) return -1;
        const char16_t c = d_[p];
        if (is_escape_start(c) || c == '+' || QChar::isSurrogate(c)) break;
        if (c != want[k]) return -1;
      }
      if (k == m) return p;
      current_.clear();
      current_.add(p);
    } else {
      current_ = ends;
    }
    for (; k < m; ++k) {
      next_.clear();
      for (int i = 0; i < current_.size(); ++i) {
        const qsizetype p = current_.at(i);
        if (!has(p)) continue;
        const char16_t c = d_[p];
        if (!is_escape_start(c) && c != '+' && !QChar::isSurrogate(c)) {
          if (c == want[k]) next_.add(p + 1);
          continue;
        }
        Units found;
        units(p, 0, found);
        for (const Unit& u : found) {
          if (u.cp == want[k]) next_.add(u.end);
        }
      }
      if (next_.empty()) return -1;
      std::swap(current_, next_);
    }
    return current_.max();
  }

  // A Base64 run takes the characters around it that carry bits of the
  // secret too, and the padding after it.
  void widen_base64(const Pattern& pattern, Found& found) {
    for (int k = 0; k < pattern.lead && found.from > 0 && is_base64_char(d_[found.from - 1], pattern.url_safe); ++k)
      --found.from;
    if (pattern.trail > 0 && has(found.to) && is_base64_char(d_[found.to], pattern.url_safe)) {
      ++found.to;
      for (int k = 0; k < 2 && is(found.to, '='); ++k) ++found.to;
    }
  }

  struct Run {
    qsizetype from = -1;
    qsizetype to = -1;
  };

  const SecretMask::Compiled& c_;
  const char16_t* d_;
  qsizetype n_;
  int max_nesting_;
  std::vector<Repeat> repeats_;
  Run backslashes_;
  Run zeros_;
  int failures_since_look_ = 0;
  Ends first_ends_, current_, next_;
};

// What one pass found.
struct Outcome {
  bool found = false;
  QString masked;
  qsizetype open_from = 0;
  // The occurrences masked (mask and settle only).
  std::vector<Found> matches;
};

enum class Goal { first_match, mask, settle };

// Where a Base64 run that begins at `at` may reach back to: the characters
// before it that carry bits of a secret, which must wait with it (`text`
// as masked so far: what is masked already stays so).
qsizetype base64_reach_back(const SecretMask::Compiled& compiled, const QString& text, qsizetype at) {
  qsizetype from = at;
  for (int k = 0; k < compiled.base64_lead && from > 0; ++k) {
    const char16_t c = text.at(from - 1).unicode();
    if (!is_base64_char(c, false) && !is_base64_char(c, true)) break;
    --from;
  }
  return from;
}

Outcome run_scan(const SecretMask::Compiled& compiled, const QString& text, Goal goal, int layers);

// Bytes decoded from a Base64 run, as the UTF-16 text they spell, with the
// bytes each unit came from (an invalid byte is U+FFFD of its own).
struct DecodedRun {
  QString text;
  std::vector<std::pair<qsizetype, qsizetype>> bytes;  // per unit: [from, to)
  qsizetype settled_bytes = 0;                          // the bytes read into `text`
};

// `hold_incomplete`: a character cut short at the end is left for what
// follows, not read as U+FFFD.
void decode_utf8(const std::vector<unsigned char>& bytes, bool hold_incomplete, DecodedRun& out) {
  const unsigned char* b = bytes.data();
  const auto n = static_cast<qsizetype>(bytes.size());
  qsizetype i = 0;
  while (i < n) {
    const unsigned char lead = b[i];
    int more = 0;
    char32_t cp = lead;
    if (lead >= 0xC2 && lead <= 0xDF) more = 1, cp = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) more = 2, cp = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) more = 3, cp = lead & 0x07;
    else if (lead >= 0x80) more = -1;
    qsizetype j = i + 1;
    for (int k = 0; k < more && j < n && (b[j] & 0xC0) == 0x80; ++k, ++j) cp = (cp << 6) | (b[j] & 0x3F);
    if (more > 0 && j - i - 1 < more) {
      if (j == n && hold_incomplete) break;
      more = -1;
    }
    if (more > 0 && !valid_code_point(cp)) more = -1;
    if (more < 0 || (more > 0 && cp < (more == 1 ? 0x80u : more == 2 ? 0x800u : 0x10000u))) {
      cp = 0xFFFD;
      j = i + 1;
    }
    if (cp > 0xFFFF) {
      out.text += QChar(QChar::highSurrogate(cp));
      out.text += QChar(QChar::lowSurrogate(cp));
      out.bytes.emplace_back(i, j);
    } else {
      out.text += QChar(static_cast<char16_t>(cp));
    }
    out.bytes.emplace_back(i, j);
    i = j;
  }
  out.settled_bytes = i;
}

// A Base64 run [start, end) of characters written as themselves (padding
// up to padded_end), secrets all printable ASCII: every spelling of one is
// printable ASCII too, so only the stretches of printable bytes as long as
// the shortest secret, decoded from each of the four characters a quantum
// may begin at, are searched. Such a stretch holds a whole aligned group
// of `blocks` through which it passes: only from those is it looked for.
void scan_plain_base64_run(const SecretMask::Compiled& compiled, const TextBlocks& blocks, const char16_t* d,
                           qsizetype start, qsizetype end, qsizetype padded_end, Goal goal, int layers,
                           Outcome& outcome) {
  const qsizetype count = end - start;
  const qsizetype shortest = compiled.shortest_bytes;
  if (count < compiled.decoded_run_min) return;
  const auto value = [d](qsizetype at) { return static_cast<std::uint32_t>(base64_value(d[at])); };
  const auto byte_at = [&](qsizetype align, qsizetype k) {
    const qsizetype bit = 8 * k;
    const qsizetype c = start + align + bit / 6;
    return static_cast<unsigned char>((((value(c) << 6) | value(c + 1)) >> (4 - bit % 6)) & 0xFF);
  };
  const auto printable = [](unsigned char b) { return b >= 0x20 && b <= 0x7E; };
  // Per start: the bytes before this are searched.
  std::array<qsizetype, 4> searched_to{};
  // The stretch of printable bytes of the start `align` that holds byte
  // `k`, searched when it is long enough.
  const auto search_from = [&](qsizetype align, qsizetype k) {
    const qsizetype byte_count = (count - align) * 6 / 8;
    if (k < searched_to[align] || k >= byte_count || !printable(byte_at(align, k))) return;
    qsizetype from = k;
    while (from > searched_to[align] && printable(byte_at(align, from - 1))) --from;
    qsizetype to = k + 1;
    while (to < byte_count && printable(byte_at(align, to))) ++to;
    searched_to[align] = to;
    if (to - from < shortest) return;
    QString decoded(static_cast<int>(to - from), Qt::Uninitialized);
    for (qsizetype b = from; b < to; ++b)
      decoded[static_cast<int>(b - from)] = QLatin1Char(static_cast<char>(byte_at(align, b)));
    const Outcome inner =
        run_scan(compiled, decoded, goal == Goal::first_match ? Goal::first_match : Goal::mask, layers - 1);
    if (inner.found && goal == Goal::first_match) {
      outcome.found = true;
      return;
    }
    // Where the quantum that holds byte `b` begins.
    const auto quantum_start = [&](qsizetype b) {
      const qsizetype c = align + 4 * (b / 3);
      return c < count ? start + c : end;
    };
    for (const Found& f : inner.matches) {
      const qsizetype b0 = from + f.from;
      const qsizetype b1 = from + f.to;
      const qsizetype c0 = align + 8 * b0 / 6;
      const qsizetype c1 = std::min(count, align + (8 * b1 - 1) / 6 + 1);
      Found masked{start + c0, c1 == count ? padded_end : start + c1, quantum_start(from + f.restart_at())};
      outcome.found = true;
      std::fill(outcome.masked.data() + masked.from, outcome.masked.data() + masked.to, QLatin1Char('*'));
      outcome.matches.push_back(masked);
    }
  };
  const auto usable = [&](qsizetype align) { return count - align >= compiled.decoded_run_min; };
  if (blocks.group_units() == 0) {
    // Secrets too short for groups: every shortest-th byte is looked at.
    for (qsizetype align = 0; align < 4 && usable(align); ++align) {
      const qsizetype byte_count = (count - align) * 6 / 8;
      for (qsizetype k = shortest - 1; k < byte_count; k = std::max(k + shortest, searched_to[align] + shortest - 1)) {
        search_from(align, k);
        if (outcome.found && goal == Goal::first_match) return;
      }
    }
    return;
  }
  blocks.for_each_open_group(start, end, [&](qsizetype at, unsigned alignments) {
    for (qsizetype a = 0; a < 4; ++a) {
      if (!(alignments >> a & 1)) continue;
      const qsizetype align = ((a - start) % 4 + 4) % 4;
      if (!usable(align)) continue;
      // The first byte that begins in the group's first character.
      search_from(align, ((at - start - align) * 6 + 7) / 8);
      if (outcome.found && goal == Goal::first_match) return false;
    }
    return true;
  });
}

// A layer of Base64 above or between escapes: each run of the text long
// enough to hold a secret is decoded (from each of the four characters a
// quantum may begin at, as a run may carry data before it) and the decoded
// text is searched with one layer fewer; a secret found there masks the
// characters that carry its bytes (and the padding, at the end). A run the
// text ends in stays open from the first quantum whose bytes are not
// settled.
void scan_base64_runs(const SecretMask::Compiled& compiled, Scan& scan, TextBlocks& blocks,
                      const QString& text, Goal goal, int layers, Outcome& outcome) {
  const qsizetype n = text.size();
  const char16_t* d = reinterpret_cast<const char16_t*>(text.constData());
  const std::vector<Scan::Repeat>& repeats = scan.repeats();
  size_t repeat = 0;
  std::vector<Scan::Base64Char> chars;
  std::vector<unsigned char> bytes;
  qsizetype i = 0;
  qsizetype stretch = 0;  // units before i that are none of the alphabet
  constexpr qsizetype kStretch = 64;
  while (i < n) {
    if (base64_value(d[i]) < 0 && !(is_escape_start(d[i]) && scan.escaped_base64_at(i))) {
      ++i;
      // A long stretch without the alphabet inside a repeating run the scan
      // passed over: the rest of that run repeats it.
      if (++stretch >= kStretch) {
        while (repeat < repeats.size() && repeats[repeat].to <= i) ++repeat;
        if (repeat < repeats.size() && repeats[repeat].from <= i - stretch && repeats[repeat].period <= stretch) {
          i = repeats[repeat].to;
        }
        stretch = 0;
      }
      continue;
    }
    stretch = 0;
    if (compiled.printable_ascii && base64_value(d[i]) >= 0) {
      // A run of characters all written as themselves, that no escape goes
      // on from and that is not still open at the end of a settling text:
      // only its stretches of printable bytes are decoded.
      const qsizetype end = blocks.next_outside_base64(i, n);
      qsizetype padded_end = end;
      while (padded_end < n && padded_end - end < 2 && d[padded_end] == '=') ++padded_end;
      const bool escaped_on = padded_end < n && padded_end - end < 2 && is_escape_start(d[padded_end]);
      if (!escaped_on && !(goal == Goal::settle && end == n)) {
        scan_plain_base64_run(compiled, blocks, d, i, end, padded_end, goal, layers, outcome);
        if (outcome.found && goal == Goal::first_match) return;
        i = std::max(end, i + 1);
        continue;
      }
    }
    const Scan::Base64Run run = scan.read_base64_run(i, chars);
    const qsizetype count = static_cast<qsizetype>(chars.size());
    if (goal == Goal::settle && run.open) {
      // A run the text ends in too short to decode from one of the four
      // characters yet may still become long enough: it waits from there.
      // (What a masked occurrence holds is no longer the beginning of one.)
      for (qsizetype align = 0; align < 4 && align < count; ++align) {
        if (count - align < compiled.decoded_run_min) {
          qsizetype from = chars[static_cast<size_t>(align)].from;
          for (const Found& m : outcome.matches) {
            if (m.from <= from && from < m.to) from = m.to;
          }
          outcome.open_from = std::min(outcome.open_from, from);
          break;
        }
      }
    }
    // Printable ASCII has its top bit clear: in one pass over the run, the
    // longest stretch of bytes so made, and the one it ends in, for each of
    // the four starts (a byte of the run read from character `a` begins at
    // a bit 6a + 8j, so each even bit position mod 8 belongs to one start).
    std::array<qsizetype, 4> clear_run{}, clear_longest{};
    if (compiled.printable_ascii && count >= compiled.decoded_run_min) {
      // Four characters are 24 bits, three bytes of each start: bit p of
      // such a group (from its top) begins a byte of start
      // kStartOfPhase[p % 8]; the first group holds no byte of start a
      // before bit 6a. The counters live in registers.
      qsizetype run0 = 0, run1 = 0, run2 = 0, run3 = 0, long0 = 0, long1 = 0, long2 = 0, long3 = 0;
      const auto step = [](qsizetype& run, qsizetype& longest, std::uint32_t set) {
        run = set ? 0 : run + 1;
        longest = std::max(longest, run);
      };
      qsizetype c = 0;
      for (; c + 4 <= count; c += 4) {
        const auto v = [&](qsizetype k) { return static_cast<std::uint32_t>(chars[static_cast<size_t>(c + k)].value); };
        const std::uint32_t w = (v(0) << 18) | (v(1) << 12) | (v(2) << 6) | v(3);
        const auto top = [w](int p) { return (w >> (23 - p)) & 1u; };
        const bool first = c == 0;
        step(run0, long0, top(0));
        if (!first) step(run3, long3, top(2));
        if (!first) step(run2, long2, top(4));
        step(run1, long1, top(6));
        step(run0, long0, top(8));
        if (!first) step(run3, long3, top(10));
        step(run2, long2, top(12));
        step(run1, long1, top(14));
        step(run0, long0, top(16));
        step(run3, long3, top(18));
        step(run2, long2, top(20));
        step(run1, long1, top(22));
      }
      clear_run = {run0, run1, run2, run3};
      clear_longest = {long0, long1, long2, long3};
      static constexpr int kStartOfPhase[8] = {0, -1, 3, -1, 2, -1, 1, -1};
      for (; c < count; ++c) {
        const int v = chars[static_cast<size_t>(c)].value;
        for (int r = 0; r < 6; r += 2) {
          const qsizetype bit = 6 * c + r;
          const int a = kStartOfPhase[bit % 8];
          if (bit < 6 * a) continue;
          if ((v >> (5 - r)) & 1) {
            clear_run[a] = 0;
          } else {
            clear_longest[a] = std::max(clear_longest[a], ++clear_run[a]);
          }
        }
      }
    }
    for (qsizetype align = 0; align < 4 && count - align >= compiled.decoded_run_min; ++align) {
      const qsizetype m = count - align;
      if (compiled.printable_ascii && clear_longest[align] < compiled.shortest_bytes) {
        if (goal == Goal::settle && run.open) {
          const qsizetype open_byte = std::max<qsizetype>(0, std::min(3 * (m / 4), m * 6 / 8 - clear_run[align]));
          const qsizetype c = align + 4 * (open_byte / 3);
          outcome.open_from = std::min(outcome.open_from, c < count ? chars[static_cast<size_t>(c)].from : run.end);
        }
        continue;
      }
      bytes.resize(static_cast<size_t>(m * 6 / 8));
      unsigned char* const out = bytes.data();
      const auto byte_count = static_cast<qsizetype>(bytes.size());
      const bool open = goal == Goal::settle && run.open;
      // Most runs decode to bytes no spelling of a secret is made of (all
      // printable ASCII when the secrets are): those are not read as text.
      // The bytes the text ends in that may begin one stay open.
      const unsigned char low = 0x20;
      const unsigned char high = compiled.printable_ascii ? 0x7E : 0xFF;
      qsizetype longest = 0, trailing = 0;
      std::uint32_t acc = 0;
      int bits = 0;
      qsizetype k = 0;
      for (qsizetype c = align; c < count && k < byte_count; ++c) {
        acc = (acc << 6) | static_cast<std::uint32_t>(chars[static_cast<size_t>(c)].value);
        bits += 6;
        if (bits >= 8) {
          bits -= 8;
          const auto u = static_cast<unsigned char>((acc >> bits) & 0xFF);
          out[k++] = u;
          if (u >= low && u <= high && u != 0x7F) {
            ++trailing;
          } else {
            longest = std::max(longest, trailing);
            trailing = 0;
          }
        }
      }
      longest = std::max(longest, trailing);
      if (longest < compiled.shortest_bytes) {
        if (open) {
          const qsizetype open_byte = std::min(3 * (m / 4), byte_count - trailing);
          const qsizetype c = align + 4 * (open_byte / 3);
          outcome.open_from = std::min(outcome.open_from, c < count ? chars[static_cast<size_t>(c)].from : run.end);
        }
        continue;
      }
      DecodedRun decoded;
      decode_utf8(bytes, open, decoded);
      const Outcome inner =
          run_scan(compiled, decoded.text, open ? Goal::settle : goal == Goal::first_match ? goal : Goal::mask, layers - 1);
      if (inner.found && goal == Goal::first_match) {
        outcome.found = true;
        return;
      }
      // Where the quantum that holds byte `b` begins.
      const auto quantum_start = [&](qsizetype b) {
        const qsizetype c = align + 4 * (b / 3);
        return c < count ? chars[static_cast<size_t>(c)].from : run.end;
      };
      qsizetype open_at = n;
      if (open) {
        // The bytes of a quantum cut short, and those a spelling may still
        // go on from, are decoded again with what follows.
        qsizetype open_byte = 3 * (m / 4);
        if (inner.open_from < decoded.text.size()) {
          open_byte = std::min(open_byte, decoded.bytes[static_cast<size_t>(inner.open_from)].first);
        }
        open_at = quantum_start(std::min(open_byte, decoded.settled_bytes));
      }
      for (const Found& f : inner.matches) {
        const qsizetype b0 = decoded.bytes[static_cast<size_t>(f.from)].first;
        const qsizetype b1 = decoded.bytes[static_cast<size_t>(f.to - 1)].second;
        const qsizetype c0 = align + 8 * b0 / 6;
        const qsizetype c1 = std::min(count, align + (8 * b1 - 1) / 6 + 1);
        Found masked{chars[static_cast<size_t>(c0)].from,
                     c1 == count ? run.padded_end : chars[static_cast<size_t>(c1 - 1)].to,
                     quantum_start(decoded.bytes[static_cast<size_t>(f.restart_at())].first)};
        outcome.found = true;
        std::fill(outcome.masked.data() + masked.from, outcome.masked.data() + masked.to, QLatin1Char('*'));
        outcome.matches.push_back(masked);
      }
      outcome.open_from = std::min(outcome.open_from, open_at);
    }
    i = std::max(run.end, i + 1);
  }
}

// The starts from..last of a stretch without escapes whose attempts read
// nothing past it: only those the skip table cannot pass over are tried.
// Answers whether a match
// was found (the first one ends a first_match search).
bool scan_plain_stretch(const SecretMask::Compiled& compiled, Scan& scan, const TextBlocks& blocks, const char16_t* d,
                        qsizetype from, qsizetype last, Goal goal, Outcome& outcome) {
  const SkipTable& skip = compiled.skip;
  const std::uint8_t* shifts = skip.shift.data();
  const qsizetype window = skip.window;
  const size_t before = outcome.matches.size();
  // The skip table's steps over the starts [first, stop]; false when a
  // first_match search has its answer.
  const auto steps = [&](qsizetype first, qsizetype stop) {
    for (qsizetype at = first; at <= stop;) {
      if (const qsizetype shift = shifts[skip.hash(d + at + window)]; shift != 0) {
        at += shift;
        continue;
      }
      scan.reach = at;
      if (const Found found = scan.try_start(at); found.ok()) {
        outcome.found = true;
        if (goal == Goal::first_match) return false;
        outcome.matches.push_back(found);
      }
      ++at;
    }
    return true;
  };
  if (!skip.has_bands()) {
    if (!steps(from, last)) return true;
    return outcome.matches.size() > before;
  }
  // Most bands of ordinary text or random data are passed over by their
  // gram alone (looked at as the blocks were classified, or here); in the
  // others the steps run over the band's starts.
  const qsizetype band = skip.band();
  const qsizetype last_band = last / band;
  for (qsizetype k = from / band; k <= last_band; ++k) {
    k = blocks.looks_at_bands() ? blocks.next_band(k, last_band) : skip.next_band(d, scan.size(), k, last_band);
    if (k > last_band) break;
    if (!steps(std::max(from, k * band), std::min(last, k * band + band - 1))) return true;
  }
  return outcome.matches.size() > before;
}

// One pass over the whole text (see run_scan).
Outcome scan_whole(const SecretMask::Compiled& compiled, const QString& text, Goal goal, int layers) {
  Outcome outcome;
  outcome.masked = text;
  const qsizetype n = text.size();
  outcome.open_from = n;
  Scan scan(compiled, text, layers);
  QChar* out = nullptr;
  std::vector<Found>& matches = outcome.matches;
  const char16_t* d = reinterpret_cast<const char16_t*>(text.constData());
  const SkipTable& skip = compiled.skip;
  // Groups are looked for only where the Base64 layer reads runs as
  // written (see scan_plain_base64_run).
  const bool groups = layers >= 2 && compiled.printable_ascii && compiled.group_units > 0;
  TextBlocks blocks(d, n, groups ? compiled.group_units : 0, groups ? compiled.group_stride : 0, &skip);
  // What the Base64 layer (when it runs on printable secrets) is spared
  // from reading again.
  // The stretch without escapes that holds the scan: escapes are known
  // absent before `clear_to`, which is an escape (or the end of the text)
  // once `ended`. Known a chunk ahead, so that its units are read while
  // they are in the cache.
  constexpr qsizetype kChunk = 4096;
  qsizetype clear_to = 0;
  bool ended = false;
  qsizetype i = 0;
  while (i < n) {
    if (skip.usable) {
      if (ended && i > clear_to) {
        clear_to = i;
        ended = false;
      }
      while (!ended && clear_to < i + kChunk + skip.reach + skip.window) {
        const qsizetype limit = std::min(n, clear_to + kChunk);
        clear_to = blocks.next_escape(clear_to, limit);
        ended = clear_to < limit || clear_to == n;
      }
      // Starts up to `last` read nothing at or past the escape.
      const qsizetype last = std::min(clear_to - skip.reach - skip.window, i + kChunk);
      if (last - i >= 4 * skip.reach) {
        const size_t before = matches.size();
        const bool hit =
            scan_plain_stretch(compiled, scan, blocks, d, i, last, goal, outcome);
        if (hit && goal == Goal::first_match) return outcome;
        if (hit) {
          if (!out) out = outcome.masked.data();
          for (size_t k = before; k < matches.size(); ++k)
            std::fill(out + matches[k].from, out + matches[k].to, QLatin1Char('*'));
        }
        i = last + 1;
        continue;
      }
    }
    if ((i = scan.next_candidate(i)) >= n) break;
    scan.reach = i;
    const Found found = scan.try_start(i);
    const bool touched_end = scan.reach >= n;
    if (found.ok()) {
      outcome.found = true;
      if (goal == Goal::first_match) return outcome;
      if (!out) out = outcome.masked.data();
      std::fill(out + found.from, out + found.to, QLatin1Char('*'));
      matches.push_back(found);
      if (goal == Goal::settle && touched_end) {
        outcome.open_from = std::min(outcome.open_from, base64_reach_back(compiled, outcome.masked, found.from));
      }
      ++i;
      continue;
    }
    if (touched_end) outcome.open_from = std::min(outcome.open_from, base64_reach_back(compiled, outcome.masked, i));
    i = scan.next_after_failure(i, touched_end);
  }
  if (layers >= 2) {
    scan_base64_runs(compiled, scan, blocks, text, goal, layers, outcome);
    if (outcome.found && goal == Goal::first_match) return outcome;
  }
  if (goal == Goal::settle) {
    // A Base64 run may begin with what follows: the characters before it
    // that it would take wait too.
    outcome.open_from = std::min(outcome.open_from, base64_reach_back(compiled, outcome.masked, n));
    // What stays open never begins inside a masked occurrence (the part
    // after it would no longer be known as a secret), nor inside the
    // Base64 quantum an occurrence begins in.
    for (bool moved = true; moved;) {
      moved = false;
      for (const Found& m : matches) {
        if (m.restart_at() < outcome.open_from && outcome.open_from < m.to) {
          outcome.open_from = m.restart_at();
          moved = true;
        }
      }
    }
  }
  return outcome;
}

// A long stretch that repeats a short pattern and holds no escape: the
// scan's outcome at a start far from both of its ends is the outcome one
// period earlier (every attempt reads a bounded way on, and a Base64 run
// read through it keeps its quanta when whole periods of a multiple of
// four go). So a text is scanned with most of such a stretch left out, and
// what was found in the last period before the cut is repeated across it.
struct Cut {
  qsizetype at = 0;       // in the text
  qsizetype dropped = 0;  // units left out from `at` on, whole periods
  qsizetype period = 0;
};

constexpr qsizetype kCutMinText = qsizetype{1} << 17;
constexpr qsizetype kCutLook = qsizetype{1} << 14;    // a stretch is looked for every this many units
constexpr qsizetype kCutMaxPeriod = 1024;
constexpr qsizetype kCutMargin = 1024;  // kept at both ends of a stretch
constexpr qsizetype kCutMinDropped = qsizetype{1} << 16;

// Bit j: the first two units at `d` stand again `from` + j units on, for j
// from 0 to 63 (the units up to `from` + 64 are read).
#if defined(__x86_64__)
ZELO_AVX512 std::uint64_t pair_repeats_avx512(const char16_t* d, qsizetype from) {
  const __m512i first = _mm512_set1_epi16(static_cast<short>(d[0]));
  const __m512i second = _mm512_set1_epi16(static_cast<short>(d[1]));
  std::uint64_t bits = 0;
  for (int half = 0; half < 2; ++half) {
    const char16_t* at = d + from + 32 * half;
    bits |= std::uint64_t{_mm512_mask_cmpeq_epi16_mask(_mm512_cmpeq_epi16_mask(_mm512_loadu_si512(at), first),
                                                       _mm512_loadu_si512(at + 1), second)}
            << (32 * half);
  }
  return bits;
}
__attribute__((target("avx2"))) std::uint64_t pair_repeats_avx2(const char16_t* d, qsizetype from) {
  const __m256i first = _mm256_set1_epi16(static_cast<short>(d[0]));
  const __m256i second = _mm256_set1_epi16(static_cast<short>(d[1]));
  std::uint64_t bits = 0;
  for (int part = 0; part < 4; ++part) {
    const char16_t* at = d + from + 16 * part;
    const __m256i both =
        _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), first),
                         _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1)), second));
    // One bit a unit: the lanes' words narrowed to bytes (each lane's
    // eight followed by eight zeros).
    const auto mask =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(both, _mm256_setzero_si256())));
    bits |= std::uint64_t{(mask & 0xFFu) | ((mask >> 8) & 0xFF00u)} << (16 * part);
  }
  return bits;
}
#endif
std::uint64_t pair_repeats(const char16_t* d, qsizetype from, SimdLevel level) {
#if defined(__x86_64__)
  if (level >= SimdLevel::avx512) return pair_repeats_avx512(d, from);
  if (level >= SimdLevel::avx2) return pair_repeats_avx2(d, from);
#else
  (void)level;
#endif
  std::uint64_t bits = 0;
  for (qsizetype j = 0; j < 64; j += 8) {
    const Units8 both = (load8(d + from + j) == d[0]) & (load8(d + from + j + 1) == d[1]);
    if (!any_lane(both)) continue;
    for (int k = 0; k < 8; ++k) bits |= std::uint64_t{both[k] != 0} << (j + k);
  }
  return bits;
}

std::vector<Cut> periodic_cuts(const char16_t* d, qsizetype n) {
  std::vector<Cut> cuts;
  if (n < kCutMinText) return cuts;
  const SimdLevel level = simd_level();
  qsizetype done = 0;  // the end of the last stretch found
  for (qsizetype at = 0; at + 4 + kCutMaxPeriod <= n; at += kCutLook) {
    if (at < done) continue;
    // The nearest repeats of the four units at `at` are the periods worth
    // measuring.
    std::uint64_t key;
    std::memcpy(&key, d + at, sizeof key);
    qsizetype period = 0;
    qsizetype end = 0;
    int tries = 0;
    const auto escape = [](char16_t c) { return is_escape_start(c) || QChar::isSurrogate(c); };
    // Where the first two units at `at` come again, 64 places at a time;
    // only there are four units compared.
    for (qsizetype from = 1; from <= kCutMaxPeriod && tries < 4 && period == 0; from += 64) {
      for (std::uint64_t bits = pair_repeats(d + at, from, level); bits != 0 && tries < 4; bits &= bits - 1) {
        const qsizetype p = from + __builtin_ctzll(bits);
        std::uint64_t there;
        std::memcpy(&there, d + at + p, sizeof there);
        if (there != key) continue;
        ++tries;
        // Only text the scan reads as written: no escape in a period (the
        // scan passes over runs of escapes on its own).
        if (std::any_of(d + at, d + at + p, escape)) {
          tries = 4;
          break;
        }
        end = repeats_until(d, n, at, p);
        if (end - at >= kCutMinDropped + 2 * kCutMargin) {
          period = p;
          break;
        }
      }
    }
    if (period == 0) continue;
    qsizetype start = at;
    while (start > done && d[start - 1] == d[start - 1 + period]) --start;
    done = end;
    const qsizetype whole = std::lcm(period, qsizetype{4});
    const qsizetype cut_at = start + kCutMargin + whole;
    const qsizetype dropped = (end - kCutMargin - cut_at) / whole * whole;
    if (dropped >= kCutMinDropped) cuts.push_back({cut_at, dropped, period});
  }
  return cuts;
}

// The outcome of the text from that of the text with the cuts left out.
Outcome with_cuts_restored(const QString& text, const std::vector<Cut>& cuts, Outcome shorter) {
  Outcome outcome;
  outcome.found = shorter.found;
  outcome.masked = text;
  const qsizetype n = text.size();
  // The shorter text's position of each cut, and what lies before it.
  std::vector<qsizetype> shorter_at;
  qsizetype left_out = 0;
  for (const Cut& cut : cuts) {
    shorter_at.push_back(cut.at - left_out);
    left_out += cut.dropped;
  }
  // A position of the shorter text in the text: shifted by what was left
  // out before the cut it follows.
  const auto shift_of = [&](qsizetype at) {
    qsizetype shift = 0;
    for (size_t k = 0; k < cuts.size() && shorter_at[k] <= at; ++k) shift += cuts[k].dropped;
    return shift;
  };
  outcome.open_from = shorter.open_from >= shorter.masked.size() ? n : shorter.open_from + shift_of(shorter.open_from);
  for (const Found& found : shorter.matches) {
    const qsizetype shift = shift_of(found.from);
    Found placed{found.from + shift, found.to + shift, found.restart < 0 ? -1 : found.restart + shift};
    outcome.matches.push_back(placed);
    // The last period before a cut stands for every period left out.
    for (size_t k = 0; k < cuts.size(); ++k) {
      if (found.from < shorter_at[k] - cuts[k].period || found.from >= shorter_at[k]) continue;
      for (qsizetype by = cuts[k].period; by <= cuts[k].dropped; by += cuts[k].period) {
        outcome.matches.push_back(
            Found{placed.from + by, placed.to + by, placed.restart < 0 ? -1 : placed.restart + by});
      }
    }
  }
  if (!outcome.matches.empty()) {
    QChar* out = outcome.masked.data();
    for (const Found& found : outcome.matches) std::fill(out + found.from, out + found.to, QLatin1Char('*'));
  }
  return outcome;
}

// Masks (or searches, or settles) `text` with `layers` layers of spelling
// left to read.
Outcome run_scan(const SecretMask::Compiled& compiled, const QString& text, Goal goal, int layers) {
  const auto* d = reinterpret_cast<const char16_t*>(text.constData());
  const std::vector<Cut> cuts = periodic_cuts(d, text.size());
  if (cuts.empty()) return scan_whole(compiled, text, goal, layers);
  QString shorter;
  qsizetype from = 0;
  for (const Cut& cut : cuts) {
    shorter += QStringView(text).mid(from, cut.at - from);
    from = cut.at + cut.dropped;
  }
  shorter += QStringView(text).mid(from);
  Outcome outcome = scan_whole(compiled, shorter, goal, layers);
  if (goal == Goal::first_match) return outcome;
  return with_cuts_restored(text, cuts, std::move(outcome));
}

}  // namespace
}  // namespace mask_scan

using mask_scan::Goal;
using mask_scan::Outcome;
using mask_scan::run_scan;

void SecretMask::add(const QString& secret) {
  if (secret.trimmed().isEmpty() || secrets_.contains(secret)) return;
  secrets_ << secret;
  compiled_ = std::make_shared<const Compiled>(secrets_);
}

void SecretMask::add(std::string_view secret) { add(QString::fromUtf8(secret.data(), static_cast<int>(secret.size()))); }

void SecretMask::add_all(const SecretMask& other) {
  bool changed = false;
  for (const QString& secret : other.secrets_) {
    if (secret.trimmed().isEmpty() || secrets_.contains(secret)) continue;
    secrets_ << secret;
    changed = true;
  }
  if (changed) compiled_ = std::make_shared<const Compiled>(secrets_);
}

bool SecretMask::reveals(const QString& text) const {
  if (!compiled_) return false;
  return run_scan(*compiled_, text, Goal::first_match, mask_scan::kMaxNesting).found;
}

QString SecretMask::apply(const QString& text) const {
  if (!compiled_) return text;
  return run_scan(*compiled_, text, Goal::mask, mask_scan::kMaxNesting).masked;
}

SecretMask::Settled SecretMask::settle(const QString& text) const {
  if (!compiled_) return Settled{text, text.size()};
  Outcome outcome = run_scan(*compiled_, text, Goal::settle, mask_scan::kMaxNesting);
  return Settled{std::move(outcome.masked), outcome.open_from};
}

std::string SecretMask::apply_utf8(std::string_view text) const {
  if (!compiled_) return std::string(text);
  const QString decoded = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
  const Outcome outcome = run_scan(*compiled_, decoded, Goal::mask, mask_scan::kMaxNesting);
  if (!outcome.found) return std::string(text);
  return outcome.masked.toStdString();
}

nlohmann::ordered_json SecretMask::apply_json(const nlohmann::ordered_json& value) const {
  if (!compiled_) return value;
  if (value.is_string()) return apply_utf8(value.get_ref<const std::string&>());
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(apply_json(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[apply_utf8(it.key())] = apply_json(it.value());
    return out;
  }
  return value;
}

}  // namespace zelo::common

#if defined(__x86_64__)
#undef ZELO_SSE42
#undef ZELO_AVX512
#endif
