/*
 * Applies a replacement to a JSON file by merging parsed values when the edit is not done as text.
 * The dispatch entry first tries a shallow merge of a whole object and then, if that declines, a
 * merge of one "gui" script; the other two entries run one strategy each. Parsing goes through
 * parse_exact(), because the file is written anew from the parsed value and a number that changed
 * on the way would damage members the edit never touched.
 */
#include "core/agent/json_fallbacks.h"

#include <QRegularExpression>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/agent/source_units.h"
#include "core/common/json_io.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::agent {

namespace {

using common::ordered_json;
using Strategy = SearchReplaceStrategy;

// Whether every number of a JSON text comes back as written once parsed and
// dumped: integers must fit 64 bits (a larger one would be read as a
// rounded float) and no number may overflow to infinity.
bool numbers_round_trip(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      // Digits inside strings are not numbers, so strings are skipped whole. A backslash skips two
      // bytes, which keeps an escaped quote from ending the string early.
      for (++i; i < text.size() && text[i] != '"'; i += text[i] == '\\' ? 2 : 1) {
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    const std::size_t begin = i;
    bool integral = true;
    // The scan can be loose about syntax because parse_exact() calls it only after the text has
    // parsed.
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '-' ||
                               text[i] == '+' || text[i] == '.' || text[i] == 'e' || text[i] == 'E')) {
      if (text[i] == '.' || text[i] == 'e' || text[i] == 'E') integral = false;
      ++i;
    }
    const char* first = text.data() + begin;
    const char* last = text.data() + i;
    if (integral) {
      std::int64_t as_signed = 0;
      std::uint64_t as_unsigned = 0;
      // The unsigned try covers the upper half of the range: 18446744073709551615 fails as signed
      // but fits as unsigned, while 18446744073709551616 fits neither and refuses the text.
      const bool fits = std::from_chars(first, last, as_signed).ec == std::errc() ||
                        std::from_chars(first, last, as_unsigned).ec == std::errc();
      if (!fits) return false;
    } else {
      const std::string token(first, last);
      // A token such as 1e400 becomes infinity here and refuses the text.
      if (!std::isfinite(std::strtod(token.c_str(), nullptr))) return false;
    }
  }
  return true;
}

// The parsed text, or nothing when it does not parse or would not come back
// exactly.
std::optional<ordered_json> parse_exact(const QString& text) {
  const std::string bytes = common::to_utf8(text);
  auto parsed = common::parse_json(bytes);
  if (!parsed || !numbers_round_trip(bytes)) return std::nullopt;
  return parsed;
}

// The layout comes from the dump, so the file's own spacing is not kept; the ordered type keeps
// its members in their order.
QString dump_file(const ordered_json& value) { return common::from_utf8(common::dump_json(value, 2, false)) + u'\n'; }

// A cheap shape test, not a parse: "{a}" passes here and is left for parse_exact() to refuse.
bool looks_like_object_text(const QString& replacement) {
  const QString trimmed = common::py_strip(replacement);
  return !trimmed.isEmpty() && trimmed.startsWith(u'{') && trimmed.endsWith(u'}');
}

std::optional<SearchReplaceOutcome> overwrite_merge(ordered_json file, const QString& replacement) {
  if (!looks_like_object_text(replacement)) return SearchReplaceOutcome::declined();
  const auto update = parse_exact(common::py_strip(replacement));
  // An empty optional means object-shaped text that could not be read exactly; declined means that
  // this strategy does not apply. Callers treat the two differently.
  if (!update) return std::nullopt;
  if (!file.is_object() || !update->is_object() || update->empty()) return SearchReplaceOutcome::declined();
  // Shallow: a member of the replacement takes the place of the file's
  // member of that name (a nested object whole), or joins at the end.
  for (const auto& [key, value] : update->items()) file[key] = value;
  return SearchReplaceOutcome::applied(dump_file(file), Strategy::JsonOverwriteMerge);
}

// The file must already be an object, which both callers check. The replacement is searched as
// text, so a bare fragment such as "gui": "run" works without outer braces.
SearchReplaceOutcome merge_scripts(ordered_json file, const QString& replacement) {
  static const QRegularExpression pair_re = common::make_regex(R"re("([^"]*)"\s*:\s*"([^"]*)")re");
  const auto pairs = common::re_find_all(pair_re, replacement, u"the replacement");
  if (pairs.failed) return SearchReplaceOutcome::declined();
  for (const auto& m : pairs.matches) {
    // The first pair named "gui" decides; other pairs, and any later "gui", are ignored.
    if (m.captured(1) != u"gui") continue;
    // Other members of an existing "scripts" object are kept. A missing "scripts", or one that is
    // not an object, gives way to a new object.
    ordered_json scripts = file.contains("scripts") && file["scripts"].is_object() ? file["scripts"]
                                                                                     : ordered_json::object();
    scripts["gui"] = common::to_utf8(m.captured(2));
    file["scripts"] = std::move(scripts);
    return SearchReplaceOutcome::applied(dump_file(file), Strategy::JsonMergeScripts);
  }
  return SearchReplaceOutcome::declined();
}

// The file as a JSON object, or nothing.
std::optional<ordered_json> file_object(const QString& content) {
  // Only an object can be merged into; anything else is declined unread.
  int first = 0;
  while (first < content.size() && is_space(content[first])) ++first;
  if (first == content.size() || content[first] != u'{') return std::nullopt;
  auto parsed = parse_exact(content);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

bool is_json_file(const QString& filename) {
  return lower_suffix(filename) == u".json";
}

SearchReplaceOutcome try_json_dispatch_fallback(const QString& filename, const QString& content,
                                                const QString& replacement) {
  if (!is_json_file(filename) || is_blank(replacement)) return SearchReplaceOutcome::declined();
  auto file = file_object(content);
  if (!file) return SearchReplaceOutcome::declined(QStringLiteral("the file is not a JSON object"));
  const auto merged = overwrite_merge(*file, replacement);
  // Stops here instead of trying the script merge, so a broken object is not mined for a "gui"
  // pair.
  if (!merged) return SearchReplaceOutcome::declined(QStringLiteral("the replacement is not valid JSON"));
  if (merged->is_applied()) return *merged;
  // Moving the file is possible because overwrite_merge() worked on its own copy, which leaves
  // this one unmerged.
  return merge_scripts(std::move(*file), replacement);
}

std::optional<SearchReplaceOutcome> try_json_overwrite_merge_fallback(const QString& content,
                                                                      const QString& replacement) {
  if (content.isEmpty() || !looks_like_object_text(replacement)) return SearchReplaceOutcome::declined();
  const auto file = parse_exact(content);
  // The empty optional tells the caller that the file, or below it the replacement, could not be
  // read exactly, as distinct from a declined strategy.
  if (!file) return std::nullopt;
  return overwrite_merge(*file, replacement);
}

std::optional<SearchReplaceOutcome> try_json_merge_scripts_fallback(const QString& content,
                                                                    const QString& replacement) {
  if (content.isEmpty() || is_blank(replacement)) return SearchReplaceOutcome::declined();
  const auto file = parse_exact(content);
  if (!file) return std::nullopt;
  // Valid JSON that is not an object, such as a list, is declined and not reported as unreadable;
  // merge_scripts() relies on this check.
  if (!file->is_object()) return SearchReplaceOutcome::declined();
  return merge_scripts(*file, replacement);
}

}  // namespace zelo::agent
