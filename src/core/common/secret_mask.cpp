#include "core/common/secret_mask.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace zelo::common {

namespace {

// Where the spellings of one character may end, for a text position; a few
// at most, kept without repeats.
using Ends = std::vector<qsizetype>;

void add_end(Ends& ends, qsizetype end) {
  if (std::find(ends.begin(), ends.end(), end) == ends.end()) ends.push_back(end);
}

int digit_value(QChar c, int base) {
  const char16_t u = c.unicode();
  int v = -1;
  if (u >= '0' && u <= '9') v = u - '0';
  else if (u >= 'a' && u <= 'f') v = u - 'a' + 10;
  else if (u >= 'A' && u <= 'F') v = u - 'A' + 10;
  return v < base ? v : -1;
}

// The value of `digits` hexadecimal digits (either case) at `at`, or -1.
std::int64_t hex_at(const QString& t, qsizetype at, int digits) {
  if (at < 0 || at + digits > t.size()) return -1;
  std::int64_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = digit_value(t.at(at + i), 16);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool starts_with_at(const QString& t, qsizetype at, QLatin1String what) {
  return at <= t.size() && QStringView(t).mid(at).startsWith(what);
}

char16_t high_surrogate(char32_t c) { return static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)); }
char16_t low_surrogate(char32_t c) { return static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)); }

bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// The UTF-8 bytes of `c`; their count.
int utf8_bytes(char32_t c, std::array<unsigned char, 4>& out) {
  if (c < 0x80) {
    out[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

void literal(const QString& t, qsizetype p, char32_t c, Ends& out) {
  if (c > 0xFFFF) {
    if (p + 1 < t.size() && t.at(p).unicode() == high_surrogate(c) && t.at(p + 1).unicode() == low_surrogate(c))
      add_end(out, p + 2);
  } else if (t.at(p).unicode() == c) {
    add_end(out, p + 1);
  }
}

// A run of backslashes at `p`, then an escape: "\uXXXX" (a pair of them for
// a character beyond the first plane), "\xXX", "\n"-style escapes, or a
// punctuation character standing for itself ("\/", "\"", "\+"). Any number
// of backslashes: a JSON text quoted inside another doubles them.
void backslashed(const QString& t, qsizetype p, char32_t c, Ends& out) {
  qsizetype q = p;
  while (q < t.size() && t.at(q) == QLatin1Char('\\')) ++q;
  if (c == '\\') {
    // A backslash escaped once or twice.
    if (q - p >= 2) add_end(out, p + 2);
    if (q - p >= 4) add_end(out, p + 4);
  }
  if (q >= t.size()) return;
  const char16_t e = t.at(q).unicode();
  if (e == 'u') {
    const std::int64_t unit = hex_at(t, q + 1, 4);
    if (c <= 0xFFFF && unit == static_cast<std::int64_t>(c)) add_end(out, q + 5);
    if (c > 0xFFFF && unit == high_surrogate(c)) {
      const qsizetype r = q + 5;
      if (r < t.size() && t.at(r).unicode() == low_surrogate(c)) add_end(out, r + 1);
      qsizetype s = r;
      while (s < t.size() && t.at(s) == QLatin1Char('\\')) ++s;
      if (s > r && s < t.size() && t.at(s) == QLatin1Char('u') && hex_at(t, s + 1, 4) == low_surrogate(c))
        add_end(out, s + 5);
    }
    return;
  }
  if (e == 'x') {
    if (c < 0x100 && hex_at(t, q + 1, 2) == static_cast<std::int64_t>(c)) add_end(out, q + 3);
    return;
  }
  static constexpr std::pair<char32_t, char16_t> kNamed[] = {
      {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'\b', 'b'}, {'\f', 'f'}, {'\v', 'v'}, {'\0', '0'}};
  for (const auto& [code, letter] : kNamed) {
    if (c == code && e == letter) add_end(out, q + 1);
  }
  if (c != '\\' && is_ascii_punctuation(c) && e == c) add_end(out, q + 1);
}

// "%XX" for each UTF-8 byte from `i` on, each "%" possibly encoded again
// ("%252F").
void percent_bytes(const QString& t, qsizetype p, const std::array<unsigned char, 4>& bytes, int count, int i,
                   Ends& out) {
  if (i == count) {
    add_end(out, p);
    return;
  }
  if (p >= t.size() || t.at(p) != QLatin1Char('%')) return;
  for (qsizetype r = p + 1; r + 2 <= t.size(); r += 2) {
    if (hex_at(t, r, 2) == bytes[i]) percent_bytes(t, r + 2, bytes, count, i + 1, out);
    if (!(t.at(r) == QLatin1Char('2') && t.at(r + 1) == QLatin1Char('5'))) break;
  }
}

void percent(const QString& t, qsizetype p, char32_t c, Ends& out) {
  if (p + 1 < t.size() && (t.at(p + 1) == QLatin1Char('u') || t.at(p + 1) == QLatin1Char('U'))) {
    if (c <= 0xFFFF && hex_at(t, p + 2, 4) == static_cast<std::int64_t>(c)) add_end(out, p + 6);
  }
  std::array<unsigned char, 4> bytes{};
  const int count = utf8_bytes(c, bytes);
  percent_bytes(t, p, bytes, count, 0, out);
}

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

// "&#47;", "&#x2F;" (with or without ";"), "&sol;", each possibly escaped
// again as "&amp;#47;".
void html_reference(const QString& t, qsizetype p, char32_t c, Ends& out) {
  qsizetype q = p + 1;
  for (;;) {
    if (q < t.size() && t.at(q) == QLatin1Char('#')) {
      qsizetype r = q + 1;
      int base = 10;
      if (r < t.size() && (t.at(r) == QLatin1Char('x') || t.at(r) == QLatin1Char('X'))) {
        base = 16;
        ++r;
      }
      const qsizetype start = r;
      std::uint64_t value = 0;
      // Leading zeros are allowed; more digits than that mean another number.
      while (r < t.size() && r - start < 12 && digit_value(t.at(r), base) >= 0) {
        value = value * base + static_cast<std::uint64_t>(digit_value(t.at(r), base));
        ++r;
      }
      if (r > start && value == c) {
        add_end(out, r);
        if (r < t.size() && t.at(r) == QLatin1Char(';')) add_end(out, r + 1);
      }
    } else {
      for (const NamedReference& ref : kNamedReferences) {
        if (ref.code == c && starts_with_at(t, q, ref.name)) add_end(out, q + ref.name.size());
      }
    }
    if (!starts_with_at(t, q, QLatin1String("amp;"))) break;
    q += 4;
  }
}

// Where a spelling of `c` that begins at `p` may end.
void spelling_ends(const QString& t, qsizetype p, char32_t c, Ends& out) {
  if (p >= t.size()) return;
  literal(t, p, c, out);
  switch (t.at(p).unicode()) {
    case '\\':
      backslashed(t, p, c, out);
      break;
    case '%':
      percent(t, p, c, out);
      break;
    case '&':
      html_reference(t, p, c, out);
      break;
    case '+':
      if (c == ' ') add_end(out, p + 1);
      break;
    default:
      break;
  }
}

// Whether a spelling of `c` can begin with `first` (a quick test before
// the whole match is tried).
bool may_begin(QChar first, char32_t c) {
  const char16_t u = first.unicode();
  if (u == '\\' || u == '%' || u == '&') return true;
  if (u == '+' && c == ' ') return true;
  return c > 0xFFFF ? u == high_surrogate(c) : u == c;
}

// Whether a spelling of `secret` may begin at `i`: a quick look at one or
// two characters before the whole match is tried.
bool may_begin_at(const QString& t, qsizetype i, const std::vector<char32_t>& secret) {
  const char32_t first = secret.front();
  if (!may_begin(t.at(i), first)) return false;
  // The first character as written, not beyond the first plane: the second
  // must then be able to begin right after it.
  if (first <= 0xFFFF && t.at(i).unicode() == first && secret.size() > 1 && i + 1 < t.size()) {
    return may_begin(t.at(i + 1), secret[1]);
  }
  return true;
}

// The end of the longest spelling of `secret` that begins at `start`, or
// -1. `current` and `next` are the caller's, reused from one start to the
// next.
qsizetype match_end(const QString& t, qsizetype start, const std::vector<char32_t>& secret, Ends& current,
                    Ends& next) {
  current.assign(1, start);
  for (const char32_t c : secret) {
    next.clear();
    for (const qsizetype p : current) spelling_ends(t, p, c, next);
    if (next.empty()) return -1;
    current.swap(next);
  }
  return *std::max_element(current.begin(), current.end());
}

}  // namespace

void SecretMask::add(const QString& secret) {
  if (secret.trimmed().isEmpty()) return;
  for (const Secret& known : secrets_) {
    if (known.text == secret) return;
  }
  Secret entry;
  entry.text = secret;
  for (const uint cp : secret.toUcs4()) entry.code_points.push_back(static_cast<char32_t>(cp));
  secrets_.push_back(std::move(entry));
  std::stable_sort(secrets_.begin(), secrets_.end(),
                   [](const Secret& a, const Secret& b) { return a.text.size() > b.text.size(); });
}

void SecretMask::add(std::string_view secret) { add(QString::fromUtf8(secret.data(), static_cast<int>(secret.size()))); }

void SecretMask::add_all(const SecretMask& other) {
  for (const Secret& secret : other.secrets_) add(secret.text);
}

bool SecretMask::reveals(const QString& text) const {
  Ends current, next;
  for (const Secret& secret : secrets_) {
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (may_begin_at(text, i, secret.code_points) && match_end(text, i, secret.code_points, current, next) > i)
        return true;
    }
  }
  return false;
}

QString SecretMask::apply(const QString& text) const {
  QString out = text;
  Ends current, next;
  for (const Secret& secret : secrets_) {
    for (qsizetype i = 0; i < out.size();) {
      const qsizetype end =
          may_begin_at(out, i, secret.code_points) ? match_end(out, i, secret.code_points, current, next) : -1;
      if (end <= i) {
        ++i;
        continue;
      }
      std::fill(out.data() + i, out.data() + end, QLatin1Char('*'));
      i = end;
    }
  }
  return out;
}

std::string SecretMask::apply_utf8(std::string_view text) const {
  if (secrets_.empty()) return std::string(text);
  const QString decoded = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
  const QString masked = apply(decoded);
  if (masked == decoded) return std::string(text);
  return masked.toStdString();
}

nlohmann::ordered_json SecretMask::apply_json(const nlohmann::ordered_json& value) const {
  if (secrets_.empty()) return value;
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
