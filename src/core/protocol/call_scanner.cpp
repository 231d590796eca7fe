#include "core/protocol/call_scanner.h"

#include <algorithm>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zelo::protocol {

namespace {

// Whether a tag can be told yet.
enum class Fit { No, Yes, Short };

constexpr char16_t lower_ascii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool is_quote(char16_t c) { return c == u'"' || c == u'\''; }

// Which "<" a search hands over: every one, or only those whose next two
// characters can start the tags it looks for (letters compared in either
// case). Bodies and values are mostly markup, whose "<p", "</div" and the
// like are passed over eight at a time without a look.
struct AnyTag {
#ifdef __SSE2__
  __m128i candidates(__m128i, __m128i, __m128i) const { return _mm_set1_epi16(-1); }
#endif
  bool fits(char16_t, char16_t) const { return true; }
};

// "</" and a third character that is one of two letters.
struct ClosingTag {
  char16_t a, b;  // lower case
#ifdef __SSE2__
  __m128i candidates(__m128i, __m128i second, __m128i third) const {
    const __m128i folded = _mm_or_si128(third, _mm_set1_epi16(0x20));
    const __m128i letter = _mm_or_si128(_mm_cmpeq_epi16(folded, _mm_set1_epi16(static_cast<short>(a))),
                                        _mm_cmpeq_epi16(folded, _mm_set1_epi16(static_cast<short>(b))));
    return _mm_and_si128(_mm_cmpeq_epi16(second, _mm_set1_epi16(static_cast<short>(u'/'))), letter);
  }
#endif
  bool fits(char16_t second, char16_t third) const {
    const char16_t folded = third | 0x20;
    return second == u'/' && (folded == a || folded == b);
  }
};

// What ends a lenient value: "</p", "</c", "</i" or "<pa".
struct ValueStop {
#ifdef __SSE2__
  __m128i candidates(__m128i, __m128i second, __m128i third) const {
    const __m128i ones = _mm_set1_epi16(0x20);
    const __m128i third_folded = _mm_or_si128(third, ones);
    const __m128i closing =
        _mm_and_si128(_mm_cmpeq_epi16(second, _mm_set1_epi16(static_cast<short>(u'/'))),
                      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(third_folded, _mm_set1_epi16(u'p')),
                                                _mm_cmpeq_epi16(third_folded, _mm_set1_epi16(u'c'))),
                                   _mm_cmpeq_epi16(third_folded, _mm_set1_epi16(u'i'))));
    const __m128i opening = _mm_and_si128(_mm_cmpeq_epi16(_mm_or_si128(second, ones), _mm_set1_epi16(u'p')),
                                          _mm_cmpeq_epi16(third_folded, _mm_set1_epi16(u'a')));
    return _mm_or_si128(closing, opening);
  }
#endif
  bool fits(char16_t second, char16_t third) const {
    const char16_t folded = third | 0x20;
    if (second == u'/') return folded == u'p' || folded == u'c' || folded == u'i';
    return (second | 0x20) == u'p' && folded == u'a';
  }
};

// The first candidate "<" at or after `from` for which `accept(position)`
// holds, or -1. Every tag starts with "<", so this is the loop that reads
// the text: eight characters at a time, each candidate of a block handed
// over in order.
template <class Filter, class Accept>
inline qsizetype find_lt(QStringView text, qsizetype from, const Filter& filter, Accept&& accept) {
  const char16_t* data = text.utf16();
  const qsizetype size = text.size();
  qsizetype i = std::max<qsizetype>(from, 0);
#ifdef __SSE2__
  const __m128i lt = _mm_set1_epi16(static_cast<short>(u'<'));
  for (; i + 10 <= size; i += 8) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i at_lt = _mm_cmpeq_epi16(first, lt);
    if (_mm_movemask_epi8(at_lt) == 0) continue;
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 2));
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(at_lt, filter.candidates(first, second, third))));
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      const qsizetype p = i + static_cast<qsizetype>(bit >> 1);
      if (accept(p)) return p;
      mask &= ~(3u << bit);
    }
  }
#endif
  for (; i < size; ++i) {
    if (data[i] != u'<') continue;
    const char16_t second = i + 1 < size ? data[i + 1] : 0;
    const char16_t third = i + 2 < size ? data[i + 2] : 0;
    if (filter.fits(second, third) && accept(i)) return i;
  }
  return -1;
}

inline qsizetype next_lt(QStringView text, qsizetype from) {
  return find_lt(text, from, AnyTag{}, [](qsizetype) { return true; });
}

// `word` (lower-case ASCII) at text[pos:], letters in either case; Short
// when the text ends while it still fits.
Fit word_at(QStringView text, qsizetype pos, std::string_view word) {
  const qsizetype size = text.size();
  const char16_t* data = text.utf16();
  for (std::size_t k = 0; k < word.size(); ++k) {
    const qsizetype i = pos + static_cast<qsizetype>(k);
    if (i >= size) return Fit::Short;
    if (lower_ascii(data[i]) != static_cast<char16_t>(word[k])) return Fit::No;
  }
  return Fit::Yes;
}

struct Opener {
  Fit fit = Fit::No;
  TextRange name;
  qsizetype end = 0;
};

Opener failed(Fit fit) {
  Opener o;
  o.fit = fit;
  return o;
}

// An opener whose tag word is one of `words`, at text[pos] == '<':
// word, whitespace, "name=", quote, name, quote, ">". `name_from` /
// `name_searched_to` remember how far a name without its closing quote was
// read (streaming); null when the text is whole.
Opener read_opener(QStringView text, qsizetype pos, std::initializer_list<std::string_view> words,
                   qsizetype* name_from = nullptr, qsizetype* name_searched_to = nullptr) {
  const qsizetype size = text.size();
  const char16_t* data = text.utf16();
  qsizetype i = pos + 1;
  bool short_word = false;
  bool matched = false;
  for (const auto word : words) {
    const Fit fit = word_at(text, i, word);
    if (fit == Fit::Yes) {
      i += static_cast<qsizetype>(word.size());
      matched = true;
      break;
    }
    short_word = short_word || fit == Fit::Short;
  }
  if (!matched) return failed(short_word ? Fit::Short : Fit::No);

  const qsizetype blanks = i;
  while (i < size && is_pattern_space(data[i])) ++i;
  if (i == size) return failed(Fit::Short);
  if (i == blanks) return failed(Fit::No);

  const Fit name_word = word_at(text, i, "name=");
  if (name_word != Fit::Yes) return failed(name_word);
  i += 5;
  if (i == size) return failed(Fit::Short);
  if (!is_quote(data[i])) return failed(Fit::No);
  const qsizetype name_start = ++i;

  qsizetype scan = name_start;
  if (name_from && *name_from == name_start) scan = std::max(scan, *name_searched_to);
  while (scan < size && !is_quote(data[scan])) ++scan;
  if (scan == size) {
    if (name_from) {
      *name_from = name_start;
      *name_searched_to = size;
    }
    return failed(Fit::Short);
  }
  if (scan == name_start) return failed(Fit::No);  // empty name
  const qsizetype gt = scan + 1;
  if (gt == size) return failed(Fit::Short);
  if (data[gt] != u'>') return failed(Fit::No);
  Opener o;
  o.fit = Fit::Yes;
  o.name = {name_start, scan};
  o.end = gt + 1;
  return o;
}

Opener read_call_opener(QStringView text, qsizetype pos, qsizetype* name_from = nullptr,
                        qsizetype* name_searched_to = nullptr) {
  return read_opener(text, pos, {"call", "invoke"}, name_from, name_searched_to);
}

Opener read_parameter_opener(QStringView text, qsizetype pos) { return read_opener(text, pos, {"parameter"}); }

qsizetype closer_length(QStringView text, qsizetype pos) {
  // Most "<" of a body open or close markup: tell them apart by the next
  // two characters before comparing whole words.
  if (pos + 2 >= text.size() || text.utf16()[pos + 1] != u'/') return 0;
  const char16_t third = lower_ascii(text.utf16()[pos + 2]);
  if (third == u'c') return word_at(text, pos, "</call>") == Fit::Yes ? 7 : 0;
  if (third == u'i') return word_at(text, pos, "</invoke>") == Fit::Yes ? 9 : 0;
  return 0;
}

qsizetype thought_closer_length(QStringView text, qsizetype pos) {
  return word_at(text, pos, "</thought>") == Fit::Yes ? 10 : 0;
}

qsizetype think_closer_length(QStringView text, qsizetype pos) {
  return word_at(text, pos, "</think>") == Fit::Yes ? 8 : 0;
}

qsizetype parameter_close_length(QStringView text, qsizetype pos) {
  return word_at(text, pos, "</parameter>") == Fit::Yes ? 12 : 0;
}

constexpr ClosingTag kCallCloser{u'c', u'i'};

// The tag readers as function objects, so that the search loops inline them.
constexpr auto kCloserAt = [](QStringView text, qsizetype pos) { return closer_length(text, pos); };
constexpr auto kThoughtCloserAt = [](QStringView text, qsizetype pos) { return thought_closer_length(text, pos); };
constexpr auto kThinkCloserAt = [](QStringView text, qsizetype pos) { return think_closer_length(text, pos); };
constexpr auto kParameterCloseAt = [](QStringView text, qsizetype pos) { return parameter_close_length(text, pos); };

bool exact_word_at(QStringView text, qsizetype pos, std::string_view word) {
  if (pos + static_cast<qsizetype>(word.size()) > text.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (text.at(pos + static_cast<qsizetype>(k)) != QLatin1Char(word[k])) return false;
  }
  return true;
}

// The first tag at or after `from` for which `length_at` gives a length.
// Every tag searched this way is a closing tag at most `max_length` long:
// "</" and a third character that `filter` names. `memo` keeps the answer,
// or how far a fruitless search read, for the next question about the same
// or a grown text.
template <class LengthAt>
std::pair<qsizetype, qsizetype> find_tag(QStringView text, qsizetype from, CallScanner::TagSearch& memo,
                                         qsizetype max_length, ClosingTag filter, LengthAt length_at) {
  qsizetype start = from;
  if (memo.from >= 0 && from >= memo.from) {
    if (memo.found >= 0) {
      if (memo.found >= from) return {memo.found, memo.found_length};
    } else {
      // A tag cut by the old end may have been completed since.
      start = std::max(from, memo.searched_to - (max_length - 1));
    }
  }
  memo.from = from;
  qsizetype length = 0;
  const qsizetype p = find_lt(text, start, filter, [&](qsizetype at) { return (length = length_at(text, at)) != 0; });
  if (p >= 0) {
    memo.found = p;
    memo.found_length = length;
    return {p, length};
  }
  memo.found = -1;
  memo.searched_to = text.size();
  return {-1, 0};
}

qsizetype lenient_value_end(QStringView text, qsizetype value_start) {
  const char16_t* data = text.utf16();
  // Values are mostly markup: most "<" are told apart by two characters.
  const qsizetype stop = find_lt(text, value_start, ValueStop{}, [&](qsizetype p) {
    if (p + 2 >= text.size()) return false;
    const char16_t second = data[p + 1];
    const char16_t third = lower_ascii(data[p + 2]);
    if (second == u'/') {
      if (third == u'p') return parameter_close_length(text, p) != 0;
      return (third == u'c' || third == u'i') && closer_length(text, p) != 0;
    }
    return lower_ascii(second) == u'p' && third == u'a' && parameter_start_at(text, p, Qt::CaseInsensitive);
  });
  if (stop >= 0) return stop;
  const qsizetype size = text.size();
  // "$" also holds in front of a final line feed.
  return (size - 1 >= value_start && text.at(size - 1) == u'\n') ? size - 1 : size;
}

}  // namespace

bool is_pattern_space(char16_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x180E: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::optional<OpenerMatch> match_call_opener(QStringView text, qsizetype pos) {
  if (pos < 0 || pos >= text.size() || text.at(pos) != u'<') return std::nullopt;
  const Opener o = read_call_opener(text, pos);
  if (o.fit != Fit::Yes) return std::nullopt;
  return OpenerMatch{o.name, o.end};
}

std::optional<OpenerMatch> match_parameter_opener(QStringView text, qsizetype pos) {
  if (pos < 0 || pos >= text.size() || text.at(pos) != u'<') return std::nullopt;
  const Opener o = read_parameter_opener(text, pos);
  if (o.fit != Fit::Yes) return std::nullopt;
  return OpenerMatch{o.name, o.end};
}

qsizetype call_closer_length_at(QStringView text, qsizetype pos) {
  if (pos < 0 || pos >= text.size()) return 0;
  return closer_length(text, pos);
}

qsizetype find_call_closer(QStringView text, qsizetype from) {
  CallScanner::TagSearch search;
  return find_tag(text, std::max<qsizetype>(from, 0), search, 9, kCallCloser, kCloserAt).first;
}

bool parameter_start_at(QStringView text, qsizetype pos, Qt::CaseSensitivity cs) {
  const bool fits = cs == Qt::CaseInsensitive ? word_at(text, pos, "<parameter") == Fit::Yes
                                              : exact_word_at(text, pos, "<parameter");
  if (!fits) return false;
  const char16_t* data = text.utf16();
  qsizetype i = pos + 10;
  const qsizetype blanks = i;
  while (i < text.size() && is_pattern_space(data[i])) ++i;
  if (i == blanks) return false;
  return cs == Qt::CaseInsensitive ? word_at(text, i, "name=") == Fit::Yes : exact_word_at(text, i, "name=");
}

std::vector<CallSpan> scan_calls(QStringView text) {
  std::vector<CallSpan> calls;
  CallScanner scanner;
  while (auto item = scanner.next(text, /*complete=*/true)) calls.push_back(item->call);
  return calls;
}

std::vector<ParamSpan> scan_params(QStringView text, ParamForm form) {
  std::vector<ParamSpan> params;
  CallScanner::TagSearch close_search;
  qsizetype pos = 0;
  for (qsizetype q = next_lt(text, pos); q >= 0; q = next_lt(text, pos)) {
    const Opener o = read_parameter_opener(text, q);
    if (o.fit != Fit::Yes) {
      pos = q + 1;
      continue;
    }
    if (form == ParamForm::Lenient) {
      const qsizetype value_end = lenient_value_end(text, o.end);
      params.push_back({{q, value_end}, o.name, {o.end, value_end}});
      pos = value_end;
    } else {
      const auto [close, length] = find_tag(text, o.end, close_search, 12, ClosingTag{u'p', u'p'}, kParameterCloseAt);
      if (close < 0) break;  // no later opener has a close tag either
      params.push_back({{q, close + length}, o.name, {o.end, close}});
      pos = close + length;
    }
  }
  return params;
}

void CallScanner::restart() {
  _pos = 0;
  _calls_possible = true;
  _thoughts_possible = true;
  _thinks_possible = true;
  _call_closer = {};
  _thought_closer = {};
  _think_closer = {};
  _name_from = -1;
  _name_searched_to = 0;
}

std::optional<CallScanner::Item> CallScanner::next(QStringView text, bool complete) {
  const bool skip_thoughts = _thoughts == Thoughts::AreSkipped;
  while (true) {
    if (!_calls_possible && !(skip_thoughts && (_thoughts_possible || _thinks_possible))) {
      _pos = text.size();
      return std::nullopt;
    }
    const qsizetype q = next_lt(text, _pos);
    if (q < 0) {
      _pos = text.size();
      return std::nullopt;
    }

    if (_calls_possible) {
      const Opener o = read_call_opener(text, q, complete ? nullptr : &_name_from, &_name_searched_to);
      if (o.fit == Fit::Short && !complete) {
        _pos = q;
        return std::nullopt;
      }
      if (o.fit == Fit::Yes) {
        const auto [closer, length] = find_tag(text, o.end, _call_closer, 9, kCallCloser, kCloserAt);
        if (closer >= 0) {
          _pos = closer + length;
          Item item;
          item.call = {{q, _pos}, o.name, {o.end, closer}};
          return item;
        }
        if (!complete) {
          _pos = q;
          return std::nullopt;
        }
        _calls_possible = false;  // no closer lies behind this opener, so none behind a later one
      }
    }

    if (skip_thoughts) {
      // "<think>" (the form some local models write) is a thought block
      // like "<thought>"; each closes at its own closer.
      bool wait = false;
      const auto block = [&](std::string_view opener, bool& possible, TagSearch& memo, qsizetype max_length,
                             auto closer_at) -> std::optional<Item> {
        if (!possible) return std::nullopt;
        const Fit fit = word_at(text, q, opener);
        if (fit == Fit::Short && !complete) wait = true;
        if (fit != Fit::Yes) return std::nullopt;
        const auto [closer, length] = find_tag(text, q + static_cast<qsizetype>(opener.size()), memo, max_length,
                                               ClosingTag{u't', u't'}, closer_at);
        if (closer >= 0) {
          Item item;
          item.kind = Item::Kind::Thought;
          item.thought = {q, closer + length};
          return item;
        }
        if (!complete) {
          wait = true;
        } else {
          possible = false;  // an opener without a closer stays as text
        }
        return std::nullopt;
      };
      std::optional<Item> item = block("<thought>", _thoughts_possible, _thought_closer, 10, kThoughtCloserAt);
      if (!item && !wait) item = block("<think>", _thinks_possible, _think_closer, 8, kThinkCloserAt);
      if (item) {
        _pos = item->thought.end;
        return item;
      }
      if (wait) {
        _pos = q;
        return std::nullopt;
      }
    }
    _pos = q + 1;
  }
}

}  // namespace zelo::protocol
