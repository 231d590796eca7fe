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
// several patterns), and only the starts it cannot skip are tried.
struct SkipTable {
  static constexpr int kBits = 13;
  // No table: a pattern too short for one.
  bool usable = false;
  // The window (the shortest pattern written as itself) and the units
  // hashed at its end.
  int window = 0;
  int gram = 3;
  // The most units an attempt at one start may read.
  int reach = 0;
  std::array<std::uint8_t, 1u << kBits> shift{};

  // The units of a gram read as one number and multiplied once: a step of
  // the skip loop waits for as few operations as may be. A gram of three
  // reads the unit at `end_gram` too, and leaves it out.
  template <int kGram>
  static std::uint32_t hash_of(const char16_t* end_gram) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t units = 0;
    if constexpr (kGram == 3) {
      std::memcpy(&units, end_gram - 3, sizeof units);
      units &= 0xFFFF'FFFF'FFFFull;
    } else {
      std::uint32_t two;
      std::memcpy(&two, end_gram - 2, sizeof two);
      units = two;
    }
    return static_cast<std::uint32_t>((units * kMultiplier) >> (64 - kBits));
  }
  std::uint32_t hash(const char16_t* end_gram) const {
    return gram == 3 ? hash_of<3>(end_gram) : hash_of<2>(end_gram);
  }
};

namespace {

// How deep an escape may hide inside another ("%25252F" is three deep);
// Base64 counts as one of the layers.
constexpr int kMaxNesting = 3;
// The shortest Base64 run searched for: shorter ones would turn up in
// ordinary text by chance.
constexpr int kMinBase64Chars = 8;

bool is_escape_start(char16_t c) { return c == '\\' || c == '%' || c == '&'; }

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

#if defined(__x86_64__)
bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

// What blocks of 32 units of a text hold, found a block at a time: a unit
// that begins an escape or may be half of a surrogate pair, and a unit
// outside both Base64 alphabets. Most long texts are stretches free of
// escapes and runs of Base64; those are passed over a block at a time, and
// a block is classified just before it is first asked about, so that the
// pass that reads its units finds them in the cache.
class TextBlocks {
 public:
  static constexpr qsizetype kUnits = 32;

  TextBlocks(const char16_t* d, qsizetype n)
      : d_(d), n_(n), flags_(static_cast<size_t>((n + kUnits - 1) / kUnits), kUnknown) {}

  // The first unit in [from, limit) that begins an escape or is half of a
  // surrogate pair; `limit` when none is.
  qsizetype next_escape(qsizetype from, qsizetype limit) {
    return next(from, limit, kEscape, [](char16_t c) { return is_escape_start(c) || QChar::isSurrogate(c); });
  }
  // The first unit in [from, limit) outside both Base64 alphabets.
  qsizetype next_outside_base64(qsizetype from, qsizetype limit) {
    return next(from, limit, kOutside, [](char16_t c) { return base64_value(c) < 0; });
  }

 private:
  static constexpr std::uint8_t kEscape = 1;
  static constexpr std::uint8_t kOutside = 2;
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
        classify(flagged, std::min<qsizetype>(flagged + kAhead, static_cast<qsizetype>(flags_.size())));
        continue;
      }
      for (const qsizetype block_end = std::min(limit, (flagged + 1) * kUnits); at < block_end; ++at) {
        if (is(d_[at])) return at;
      }
    }
    return limit;
  }

  // The first block in [from, to) whose flags hold `flag`; `to` when none.
  qsizetype first_flagged(qsizetype from, qsizetype to, std::uint8_t flag) const {
    const std::uint8_t* flags = flags_.data();
    qsizetype at = from;
    for (; at < to && at % 8 != 0; ++at) {
      if (flags[at] & flag) return at;
    }
    const std::uint64_t wanted = 0x0101010101010101ULL * flag;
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

  void classify(qsizetype block, qsizetype to) {
    const qsizetype whole = std::min(to, n_ / kUnits);
#if defined(__x86_64__)
    if (block < whole && has_avx2()) block = classify_avx2(block, whole);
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
      flags_[static_cast<size_t>(block)] =
          static_cast<std::uint8_t>((any_lane(escape) ? kEscape : 0) | (any_lane(outside) ? kOutside : 0));
    }
    for (; block < to; ++block) {
      std::uint8_t flags = 0;
      for (qsizetype at = block * kUnits; at < std::min(n_, (block + 1) * kUnits); ++at) {
        if (is_escape_start(d_[at]) || QChar::isSurrogate(d_[at])) flags |= kEscape;
        if (base64_value(d_[at]) < 0) flags |= kOutside;
      }
      flags_[static_cast<size_t>(block)] = flags;
    }
  }

#if defined(__x86_64__)
  // The units of a block narrowed to bytes (any above 0xFE reads 0xFF, and
  // is looked at again one by one) and classified by their two nibbles:
  // each bit of the tables marks a set of high nibbles times a set of low
  // ones, and a byte is in a set when both of its nibbles have that bit.
  __attribute__((target("avx2"))) qsizetype classify_avx2(qsizetype block, qsizetype to) {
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
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i alphabet = _mm256_set1_epi8(0x1F);
    const __m256i escapes = _mm256_set1_epi8(static_cast<char>(0xE0));
    const __m256i byte_max = _mm256_set1_epi16(0xFF);
    std::uint8_t* flags = flags_.data();
    const char16_t* d = d_;
    // Four blocks a round: their loads are under way together.
    for (; block < to; block += 4) {
      const int blocks = static_cast<int>(std::min<qsizetype>(4, to - block));
      for (int b = 0; b < blocks; ++b) {
        const auto* p = reinterpret_cast<const __m256i*>(d + (block + b) * kUnits);
        const __m256i bytes = _mm256_packus_epi16(_mm256_min_epu16(_mm256_loadu_si256(p), byte_max),
                                                  _mm256_min_epu16(_mm256_loadu_si256(p + 1), byte_max));
        const __m256i classes =
            _mm256_and_si256(_mm256_shuffle_epi8(low_table, _mm256_and_si256(bytes, nibble)),
                             _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble)));
        const int escape = _mm256_testz_si256(classes, escapes) ? 0 : kEscape;
        const __m256i in_alphabet = _mm256_and_si256(classes, alphabet);
        const int outside =
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(in_alphabet, _mm256_setzero_si256())) ? kOutside : 0;
        flags[block + b] = static_cast<std::uint8_t>(escape | outside);
      }
    }
    return to;
  }
#endif

  const char16_t* d_;
  qsizetype n_;
  std::vector<std::uint8_t> flags_;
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
  // How far apart the windows of a Base64 run may be looked at (see
  // scan_plain_base64_run): below 8, the secrets are too short for them.
  qsizetype window_stride = 0;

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
    // A stretch of that many bytes covers 8 * shortest / 6 characters; a
    // window and the characters at its ends it may share with other bytes
    // take 14 of them.
    window_stride = 8 * shortest_bytes / 6 - 14;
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
    const int unread = skip.window - skip.gram + 1;
    skip.shift.fill(static_cast<std::uint8_t>(unread));
    for (const auto* cps : plain) {
      for (int end = skip.gram - 1; end < skip.window; ++end) {
        char16_t units[4] = {};
        for (int k = 0; k < skip.gram; ++k) units[k] = static_cast<char16_t>((*cps)[end - skip.gram + 1 + k]);
        // A blank may be written "+": the gram is entered with each of its
        // blanks and "+" written either way.
        std::array<int, 3> either{};
        int eithers = 0;
        for (int k = 0; k < skip.gram; ++k) {
          if (units[k] == u' ' || units[k] == u'+') either[static_cast<size_t>(eithers++)] = k;
        }
        for (int spelling = 0; spelling < (1 << eithers); ++spelling) {
          for (int e = 0; e < eithers; ++e)
            units[either[static_cast<size_t>(e)]] = (spelling >> e) & 1 ? u'+' : u' ';
          std::uint8_t& entry = skip.shift[skip.hash(units + skip.gram)];
          entry = std::min<std::uint8_t>(entry, static_cast<std::uint8_t>(skip.window - 1 - end));
        }
      }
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

// A printable byte (0x20-0x7E) has its top bit clear and one of the two
// below it set. Of a quantum's characters the first holds those three bits
// of the first byte (bits 5, 4, 3 of its value), the second those of the
// second byte (bits 3, 2, 1), the third the top bit of the third (bit 1).
// Per UTF-16 unit, bit p set: as the p-th character of a quantum it cannot
// begin a printable byte; 8 for a unit outside both alphabets (a table of
// every unit: looking one up is a single load).
constexpr std::array<std::uint8_t, 65536> kTopBitCodes = [] {
  std::array<std::uint8_t, 65536> codes{};
  for (int c = 0; c < 65536; ++c) {
    const int v = c < 128 ? kBase64Values[static_cast<size_t>(c)] : -1;
    const auto bit = [v](int b) { return (v >> b) & 1; };
    codes[static_cast<size_t>(c)] =
        v < 0 ? 8
              : static_cast<std::uint8_t>((bit(5) | !(bit(4) | bit(3))) | (bit(3) | !(bit(2) | bit(1))) << 1 |
                                          bit(1) << 2);
  }
  return codes;
}();

// Per place of a window's first character in its quantum (0-3): the bits
// of a window's eight codes (four bits each) that must be clear.
constexpr std::array<std::uint32_t, 4> kPlaceMasks = [] {
  std::array<std::uint32_t, 4> masks{};
  for (std::uint32_t first = 0; first < 4; ++first) {
    for (std::uint32_t j = 0; j < 8; ++j) {
      if (const std::uint32_t place = (first + j) % 4; place < 3) masks[first] |= 1u << (4 * j + place);
    }
  }
  return masks;
}();

// The bad bits of kTopBitCodes for the characters of both alphabets, read
// from a character's two nibbles: each bit of the tables stands for a set
// of high nibbles times a set of low ones, and a character has it when both
// of its nibbles do; `place` gives the bits that mark it bad as the p-th
// character of its quantum. ("_" is left good as the first: one bit too
// many.)
struct NibbleBad {
  std::array<std::uint8_t, 16> low{}, high{};
  std::array<std::uint8_t, 4> place{};
  // Per place of a window's first character: the bits that are bad for
  // the character at each of the four places after it (a byte each).
  std::array<std::uint32_t, 4> first_place{};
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
  for (int first = 0; first < 4; ++first) {
    for (int q = 0; q < 4; ++q)
      t.first_place[static_cast<size_t>(first)] |= std::uint32_t{t.place[static_cast<size_t>((first + q) % 4)]} << (8 * q);
  }
  return t;
}();
// Never bad where kTopBitCodes is good.
static_assert([] {
  for (int c = 0; c < 128; ++c) {
    if (kBase64Values[static_cast<size_t>(c)] < 0) continue;
    for (int p = 0; p < 3; ++p) {
      const bool bad = (kNibbleBad.of(static_cast<char16_t>(c)) & kNibbleBad.place[static_cast<size_t>(p)]) != 0;
      if (bad && !((kTopBitCodes[static_cast<size_t>(c)] >> p) & 1)) return false;
    }
  }
  return true;
}());

// Windows of eight characters of Base64 runs, each looked at for whether a
// stretch of printable bytes may pass through it: a byte is printable only
// when its top bit is clear. Those that may, with the places in its quantum
// their first character may have; and the stretches of the text all of
// whose windows were looked at, no two looked at further apart than
// `stride` (so every part of such a stretch at least stride + 8 long holds
// a window that was looked at).
struct PlainWindows {
  struct Open {
    qsizetype at;
    std::uint8_t places;  // bit p: the first character may be the p-th of its quantum
  };
  qsizetype stride = 0;
  std::vector<Open> open;
  std::vector<std::pair<qsizetype, qsizetype>> covered;

  static std::uint32_t code(char16_t c) { return kTopBitCodes[c]; }
  static std::uint8_t places_at(const char16_t* d, qsizetype at) {
    const char16_t* w = d + at;
    const std::uint32_t codes = code(w[0]) | code(w[1]) << 4 | code(w[2]) << 8 | code(w[3]) << 12 |
                                code(w[4]) << 16 | code(w[5]) << 20 | code(w[6]) << 24 | code(w[7]) << 28;
    // Without branches: which places pass is as good as random.
    const std::uint32_t places = static_cast<std::uint32_t>((codes & kPlaceMasks[0]) == 0) |
                                 static_cast<std::uint32_t>((codes & kPlaceMasks[1]) == 0) << 1 |
                                 static_cast<std::uint32_t>((codes & kPlaceMasks[2]) == 0) << 2 |
                                 static_cast<std::uint32_t>((codes & kPlaceMasks[3]) == 0) << 3;
    return static_cast<std::uint8_t>((codes & 0x88888888u) ? 0 : places);
  }
  // The windows at first, first + stride, ... up to `last`, each looked
  // at; answers the first position past them.
  qsizetype look_every(const char16_t* d, qsizetype first, qsizetype last) {
    qsizetype x = first;
#if defined(__x86_64__)
    if (has_avx2()) x = look_every_avx2(d, x, last);
#endif
    for (; x <= last; x += stride) {
      if (places_at(d, x)) [[unlikely]]
        keep_if_wider(d, x);
    }
    return x;
  }
  // A window that passes is kept when the four characters before it or
  // after it pass too: a stretch of printable bytes as long as the
  // shortest secret runs at least `stride` - 1 >= 7 characters past a
  // window it passes through, so at least four on one side. (A window
  // alone lets through one in fifty of random Base64; with its
  // neighbours, one in some hundreds, and each is decoded long after the
  // scan read it.) The units four before and twelve after `at` are
  // in the text.
  void keep_if_wider(const char16_t* d, qsizetype at) {
    const std::uint8_t places = static_cast<std::uint8_t>(
        places_at(d, at) & ((at >= 4 ? places_at(d, at - 4) : 0) | places_at(d, at + 4)));
    if (places) open.push_back({at, places});
  }
  void cover(qsizetype from, qsizetype to) {
    if (to - from < 8) return;
    if (!covered.empty() && from >= covered.back().first && from - (covered.back().second - 8) <= stride) {
      covered.back().second = std::max(covered.back().second, to);
    } else {
      covered.emplace_back(from, to);
    }
  }

#if defined(__x86_64__)
  // Four windows at a time, their units narrowed to bytes (a unit above
  // 0xFF reads 0xFF) and classified by their two nibbles (see kNibbleBad):
  // a window passes for a place when no character has a bad bit of the
  // place it then takes. It marks fewer characters bad than kTopBitCodes,
  // and none outside the alphabets (a window with one lies in no run, and
  // only windows inside a run are asked about), so it lets through every
  // window places_at lets through.
  __attribute__((target("avx2"))) qsizetype look_every_avx2(const char16_t* d, qsizetype x, qsizetype last) {
    const __m256i low_table = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbleBad.low.data())));
    const __m256i high_table = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbleBad.high.data())));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i byte_max = _mm256_set1_epi16(0xFF);
    const __m256i zero = _mm256_setzero_si256();
    __m256i place_bad[4];
    for (int p = 0; p < 4; ++p) place_bad[p] = _mm256_set1_epi32(static_cast<int>(kNibbleBad.first_place[p]));
    const auto load = [d](qsizetype at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at)); };
    for (; x + 3 * stride <= last; x += 4 * stride) {
      // Windows 0 and 2 in the low half, 1 and 3 in the high one.
      const __m256i w01 = _mm256_inserti128_si256(_mm256_castsi128_si256(load(x)), load(x + stride), 1);
      const __m256i w23 = _mm256_inserti128_si256(_mm256_castsi128_si256(load(x + 2 * stride)), load(x + 3 * stride), 1);
      const __m256i bytes = _mm256_packus_epi16(_mm256_min_epu16(w01, byte_max), _mm256_min_epu16(w23, byte_max));
      __m256i bad =
          _mm256_and_si256(_mm256_shuffle_epi8(low_table, _mm256_and_si256(bytes, nibble)),
                           _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble)));
      // A character and the one four places on take the same place.
      bad = _mm256_or_si256(bad, _mm256_srli_epi64(bad, 32));
      int any = 0;
      for (int p = 0; p < 4; ++p) {
        any |= _mm256_movemask_ps(
            _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(bad, place_bad[p]), zero)));
      }
      if (!(any & 0x55)) [[likely]]
        continue;
      // Bit 0: window 0, 4: window 1, 2: window 2, 6: window 3; those
      // that pass are looked at again one by one.
      static constexpr int kBitOf[4] = {0, 4, 2, 6};
      for (int w = 0; w < 4; ++w) {
        if (any & (1 << kBitOf[w])) keep_if_wider(d, x + w * stride);
      }
    }
    return x;
  }
#endif
};

// A Base64 run [start, end) of characters written as themselves (padding
// up to padded_end), secrets all printable ASCII: every spelling of one is
// printable ASCII too, so only the stretches of printable bytes as long as
// the shortest secret, decoded from each of the four characters a quantum
// may begin at, are searched. A stretch that long covers more than
// `window_stride` + 8 characters, so it holds a window the scan looked at
// (`windows`, where it covered the run) or that is looked at here, and
// through which it may pass: only from there is it looked for.
void scan_plain_base64_run(const SecretMask::Compiled& compiled, const char16_t* d, qsizetype start, qsizetype end,
                           qsizetype padded_end, Goal goal, int layers, Outcome& outcome,
                           const PlainWindows* windows) {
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
  const qsizetype stride = compiled.window_stride;
  if (stride < 8) {
    // Secrets too short for windows: every shortest-th byte is looked at.
    for (qsizetype align = 0; align < 4 && usable(align); ++align) {
      const qsizetype byte_count = (count - align) * 6 / 8;
      for (qsizetype k = shortest - 1; k < byte_count; k = std::max(k + shortest, searched_to[align] + shortest - 1)) {
        search_from(align, k);
        if (outcome.found && goal == Goal::first_match) return;
      }
    }
    return;
  }
  std::vector<PlainWindows::Open> candidates;
  const auto by_start = [](const PlainWindows::Open& w, qsizetype at) { return w.at < at; };
  if (windows) {
    for (auto it = std::lower_bound(windows->open.begin(), windows->open.end(), start, by_start);
         it != windows->open.end() && it->at + 8 <= end; ++it)
      candidates.push_back(*it);
  }
  // The windows of the run no stretch of the scan covered, and those a
  // stride and a window into one, are looked at here.
  auto covered = windows ? std::lower_bound(windows->covered.begin(), windows->covered.end(), start,
                                            [](const auto& c, qsizetype at) { return c.second <= at; })
                         : std::vector<std::pair<qsizetype, qsizetype>>::const_iterator();
  const size_t recorded = candidates.size();
  for (qsizetype x = start; x + 8 <= end;) {
    while (windows && covered != windows->covered.end() && covered->second <= x) ++covered;
    if (windows && covered != windows->covered.end() && x >= covered->first + stride + 8) {
      if (const qsizetype resume = covered->second - stride - 16; resume > x) {
        x = resume;
        continue;
      }
    }
    if (const std::uint8_t places = PlainWindows::places_at(d, x)) candidates.push_back({x, places});
    x += stride;
  }
  if (candidates.size() > recorded) {
    std::inplace_merge(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(recorded),
                       candidates.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  }
  for (const PlainWindows::Open& window : candidates) {
    for (qsizetype place = 0; place < 4; ++place) {
      if (!(window.places & (1u << place))) continue;
      const qsizetype align = ((window.at - start - place) % 4 + 4) % 4;
      if (!usable(align)) continue;
      // The first byte that begins in the window's first character.
      search_from(align, ((window.at - start - align) * 6 + 7) / 8);
      if (outcome.found && goal == Goal::first_match) return;
    }
  }
}

// A layer of Base64 above or between escapes: each run of the text long
// enough to hold a secret is decoded (from each of the four characters a
// quantum may begin at, as a run may carry data before it) and the decoded
// text is searched with one layer fewer; a secret found there masks the
// characters that carry its bytes (and the padding, at the end). A run the
// text ends in stays open from the first quantum whose bytes are not
// settled.
void scan_base64_runs(const SecretMask::Compiled& compiled, Scan& scan, TextBlocks& blocks,
                      const PlainWindows* windows, const QString& text, Goal goal, int layers, Outcome& outcome) {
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
        scan_plain_base64_run(compiled, d, i, end, padded_end, goal, layers, outcome, windows);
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
// With `windows`, the windows of eight characters over the same units are
// looked at, a stride apart, for the Base64 layer. Answers whether a match
// was found (the first one ends a first_match search).
bool scan_plain_stretch(const SecretMask::Compiled& compiled, Scan& scan, const char16_t* d, qsizetype from,
                        qsizetype last, Goal goal, Outcome& outcome, PlainWindows* windows) {
  const SkipTable& skip = compiled.skip;
  const std::uint8_t* shifts = skip.shift.data();
  const qsizetype window = skip.window;
  const size_t before = outcome.matches.size();
  // A start the table cannot pass over: tried, what it finds kept in
  // `found`. False when a first_match search has its answer.
  const auto attempt = [&](qsizetype s, std::vector<Found>& found_at) {
    scan.reach = s;
    if (const Found found = scan.try_start(s); found.ok()) {
      outcome.found = true;
      if (goal == Goal::first_match) return false;
      found_at.push_back(found);
    }
    return true;
  };
  // The starts are cut into kChains consecutive parts, each passed over by
  // its own chain of skips, and the chains take their steps in turn: a
  // step waits for the table entry the one before it read, so chains that
  // wait for nothing of each other keep the processor busy. What the later
  // parts find is kept aside and follows what the earlier ones found, so
  // the occurrences stay in the order of their starts.
  constexpr int kChains = 4;
  std::array<std::vector<Found>, kChains - 1> later;
  const auto found_in = [&](int chain) -> std::vector<Found>& {
    return chain == 0 ? outcome.matches : later[static_cast<size_t>(chain - 1)];
  };
  const auto skip_loop = [&](auto gram) {
    constexpr int kGram = decltype(gram)::value;
    const qsizetype part = (last - from + kChains) / kChains;
    std::array<qsizetype, kChains> s{}, stop{};
    for (int k = 0; k < kChains; ++k) {
      s[static_cast<size_t>(k)] = from + k * part;
      stop[static_cast<size_t>(k)] = std::min(last, from + (k + 1) * part - 1);
    }
    const auto step = [&](int k) {
      qsizetype& at = s[static_cast<size_t>(k)];
      const qsizetype shift = shifts[SkipTable::hash_of<kGram>(d + at + window)];
      if (shift == 0) [[unlikely]] {
        if (!attempt(at, found_in(k))) return false;
        ++at;
        return true;
      }
      at += shift;
      return true;
    };
    // In turn while every chain has starts left, then each to its end.
    for (;;) {
      bool ended = false;
      for (int k = 0; k < kChains; ++k) {
        if (!step(k)) return false;
        ended |= s[static_cast<size_t>(k)] > stop[static_cast<size_t>(k)];
      }
      if (ended) break;
    }
    for (int k = 0; k < kChains; ++k) {
      while (s[static_cast<size_t>(k)] <= stop[static_cast<size_t>(k)]) {
        if (!step(k)) return false;
      }
    }
    for (const std::vector<Found>& found : later) outcome.matches.insert(outcome.matches.end(), found.begin(), found.end());
    return true;
  };
  if (!(skip.gram == 3 ? skip_loop(std::integral_constant<int, 3>{}) : skip_loop(std::integral_constant<int, 2>{})))
    return true;
  if (windows) {
    // The windows over the same units (still in the cache), a fixed stride
    // apart: no step waits for the one before it.
    const qsizetype x = windows->look_every(d, from + window - 8, last + window - 8);
    windows->cover(from + window - 8, x - windows->stride + 8);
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
  TextBlocks blocks(d, n);
  // What the Base64 layer (when it runs on printable secrets) is spared
  // from reading again.
  PlainWindows windows;
  windows.stride = compiled.window_stride;
  const bool with_windows =
      layers >= 2 && compiled.printable_ascii && skip.usable && skip.window >= 8 && windows.stride >= 8;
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
            scan_plain_stretch(compiled, scan, d, i, last, goal, outcome, with_windows ? &windows : nullptr);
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
    scan_base64_runs(compiled, scan, blocks, with_windows ? &windows : nullptr, text, goal, layers, outcome);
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

std::vector<Cut> periodic_cuts(const char16_t* d, qsizetype n) {
  std::vector<Cut> cuts;
  if (n < kCutMinText) return cuts;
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
    // Where the first two units at `at` come again, eight places at a
    // time; only there are four units compared.
    const Units8 first = Units8{} + d[at];
    const Units8 second = Units8{} + d[at + 1];
    for (qsizetype p = 1; p <= kCutMaxPeriod && tries < 4; ++p) {
      if ((p - 1) % 8 == 0 && !any_lane((load8(d + at + p) == first) & (load8(d + at + p + 1) == second))) {
        p += 7;
        continue;
      }
      if (d[at + p] != d[at]) continue;
      std::uint64_t there;
      std::memcpy(&there, d + at + p, sizeof there);
      if (there != key) continue;
      ++tries;
      // Only text the scan reads as written: no escape in a period (the
      // scan passes over runs of escapes on its own).
      if (std::any_of(d + at, d + at + p, escape)) break;
      end = repeats_until(d, n, at, p);
      if (end - at >= kCutMinDropped + 2 * kCutMargin) {
        period = p;
        break;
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
