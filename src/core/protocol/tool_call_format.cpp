/*
 * Reads the tool calls of a finished reply into named parameters and holds the text helpers that
 * this needs. parse_reply_tool_calls walks the reply with a scanner that skips thought blocks,
 * read_tool_call turns each call into an upper-case name and decoded parameters, and aliases are
 * then mapped to the canonical names. Calls of unknown tools or with missing parameters are
 * dropped at the end. The streaming side shares read_call_params, which decodes values in the same
 * way but renames nothing. Cleaning a reply for display or storage and wrapping its values in
 * Base64 are separate paths that give back text.
 */
#include "core/protocol/tool_call_format.h"

#include <spdlog/spdlog.h>

#include <array>
#include <algorithm>
#include <string>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::protocol {

using common::make_regex;
using common::RegexFlag;

namespace {

// DotAll lets a body or value run over several lines, and IgnoreCase accepts tags in any letter
// case.
constexpr auto kGrammarFlags = RegexFlag::DotAll | RegexFlag::IgnoreCase;

// Alias tables of normalize_tool_params.
const QStringList& file_tools() {
  // The entries are upper case because the lookup in fill_aliases compares them with an
  // upper-cased tool name.
  static const QStringList tools{"READ_FILE", "WRITE_FILE", "SEARCH_REPLACE"};
  return tools;
}
const QStringList& terminal_tools() {
  static const QStringList tools{"TERMINAL", "RUN_COMMAND"};
  return tools;
}
const QStringList& file_path_aliases() {
  static const QStringList aliases{"path", "filepath", "file", "target_file"};
  return aliases;
}
const QStringList& command_aliases() {
  static const QStringList aliases{"cmd", "terminal_command", "run", "script"};
  return aliases;
}
const QStringList& search_aliases() {
  static const QStringList aliases{"find", "old", "search_text"};
  return aliases;
}
const QStringList& replace_aliases() {
  static const QStringList aliases{"new", "replace_text", "replacement"};
  return aliases;
}

// A canonical name that is present wins, even with an empty value. Otherwise the first alias with
// a non-empty value is copied, so list order is priority: with path empty and file set to a.txt,
// file_path becomes a.txt. The alias entry itself stays in the map.
void fill_from_aliases(ToolParams& params, const QString& canonical, const QStringList& aliases) {
  if (params.contains(canonical)) return;
  for (const auto& alias : aliases) {
    const auto value = params.get(alias);
    if (value && !value->isEmpty()) {
      params.set(canonical, *value);
      return;
    }
  }
}

// Standard Base64 alphabet; -1 for characters outside it.
constexpr std::array<int8_t, 128> make_base64_table() {
  std::array<int8_t, 128> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<int8_t>(i);
    table['a' + i] = static_cast<int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<int8_t>(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  return table;
}
constexpr auto kBase64Table = make_base64_table();

// "AI:" in any case at text[pos:] (pos at the colon's "A").
bool ai_prefix_at(QStringView text, qsizetype pos) {
  return pos + 2 < text.size() && (text.at(pos) == u'A' || text.at(pos) == u'a') &&
         (text.at(pos + 1) == u'I' || text.at(pos + 1) == u'i') && text.at(pos + 2) == u':';
}

// Appends the prose with every "AI:" (any case) and the whitespace behind it
// left out.
void append_without_ai_prefixes(QStringView prose, QString& out) {
  qsizetype last = 0;
  for (qsizetype colon = prose.indexOf(u':', 2); colon >= 0; colon = prose.indexOf(u':', colon + 1)) {
    const qsizetype start = colon - 2;
    // The start < last test keeps a match from reaching back into text that was already left out.
    if (start < last || !ai_prefix_at(prose, start)) continue;
    out.append(prose.mid(last, start - last));
    qsizetype end = colon + 1;
    while (end < prose.size() && is_pattern_space(prose.at(end).unicode())) ++end;
    last = end;
    // The next search starts at `end`, so prefixes in a row all go: in "AI:AI: hi" the first match
    // moves last to 3, the second to 7, and "hi" remains.
    colon = end - 1;
  }
  out.append(prose.mid(last));
}

// "param_name" with its letters in any case.
bool is_param_name_name(QStringView name) {
  static constexpr char16_t kWord[] = u"param_name";
  // The length test comes first because the loop indexes ten characters of the name without
  // further checks.
  if (name.size() != 10) return false;
  for (qsizetype i = 0; i < 10; ++i) {
    char16_t c = name.at(i).unicode();
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != kWord[i]) return false;
  }
  return true;
}

// The name as a text; the usual names share one copy instead of a new one
// per call.
QString param_name_text(QStringView name) {
  static const QString common_names[] = {QStringLiteral("file_path"), QStringLiteral("content"),
                                         QStringLiteral("command"),   QStringLiteral("search"),
                                         QStringLiteral("replace"),   QStringLiteral("path")};
  for (const auto& known : common_names) {
    // The comparison is exact, so a name in other letter case keeps its own spelling in the map.
    if (name == known) return known;
  }
  return name.toString();
}

// Reads the parameters of a body into `params` (no renaming).
void read_params_into(QStringView body, ParamForm form, bool log_base64_failure, ToolParams& params) {
  for (const auto& p : scan_params(body, form)) {
    // The order matters: whitespace around the value goes first so that the CDATA markers stand at
    // its very ends, and a Base64 wrapper is looked for only inside them. Nothing is trimmed after
    // unwrapping, so blanks and line breaks within the section are kept.
    const QStringView value = strip_exact_cdata(strip_view(p.value.of(body)));
    params.set(param_name_text(p.name.of(body)), decode_base64_content(value, log_base64_failure));
  }
}

void set_error(QString* error, const QString& text) {
  if (error) *error = text;
}

}  // namespace

const QRegularExpression& XML_CALL_RE() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const QRegularExpression re = make_regex(XML_CALL_PATTERN.toString(), kGrammarFlags);
  return re;
}

const QRegularExpression& XML_PARAM_RE() {
  static const QRegularExpression re = make_regex(XML_PARAM_PATTERN.toString(), kGrammarFlags);
  return re;
}

const QRegularExpression& XML_PARAM_STRICT_RE() {
  static const QRegularExpression re = make_regex(XML_PARAM_STRICT_PATTERN.toString(), kGrammarFlags);
  return re;
}

QString sanitize_ai_response(const QString& full_response) {
  if (full_response.isEmpty()) return full_response;
  // One pass over the reply's structure: calls stay as written, thought
  // blocks outside calls go (with any call in them), and only the prose in
  // between loses its "AI:" prefixes. Cleaning a piece of prose never joins
  // it with its neighbours into a new tag.
  QString text;
  text.reserve(full_response.size());
  const QStringView reply(full_response);
  CallScanner scanner(CallScanner::Thoughts::AreSkipped);
  qsizetype last = 0;
  while (const auto item = scanner.next(reply, /*complete=*/true)) {
    const TextRange span = item->kind == CallScanner::Item::Kind::Call ? item->call.whole : item->thought;
    append_without_ai_prefixes(reply.mid(last, span.start - last), text);
    // A thought block adds nothing here, but `last` still moves behind it, which is what removes
    // it from the output.
    if (item->kind == CallScanner::Item::Kind::Call) text.append(span.of(reply));
    last = span.end;
  }
  append_without_ai_prefixes(reply.mid(last), text);
  // Runs on the cleaned text as a whole, call bodies included; an empty result means that nothing
  // had to be renamed.
  if (auto renamed = rename_param_name_parameters(text)) return *renamed;
  return text;
}

// Returns nothing when no parameter needs the new name, so the usual case makes no copy. A
// parameter called param_name with the value x comes out as one called action with the value x;
// the value is copied as written.
std::optional<QString> rename_param_name_parameters(QStringView text) {
  std::optional<QString> out;
  qsizetype last = 0;
  qsizetype pos = 0;
  for (qsizetype q = text.indexOf(u'<', pos); q >= 0; q = text.indexOf(u'<', pos)) {
    const auto opener = match_parameter_opener(text, q);
    if (!opener || !is_param_name_name(opener->name.of(text))) {
      pos = q + 1;
      continue;
    }
    const qsizetype close = text.indexOf(QLatin1String("</parameter>"), opener->end, Qt::CaseInsensitive);
    if (close < 0) break;  // no later one has a close tag either
    if (!out) out.emplace().reserve(text.size());
    out->append(text.mid(last, q - last));
    out->append(QLatin1String("<parameter name=\"action\">"));
    out->append(text.mid(opener->end, close - opener->end));
    out->append(QLatin1String("</parameter>"));
    // 12 is the length of the close tag. Both the copy position and the search position move
    // behind it, so the value just copied is not searched for further openers.
    last = pos = close + 12;
  }
  if (out) out->append(text.mid(last));
  return out;
}

// The result points into the caller's text and is valid only as long as that text is; input of
// whitespace alone gives an empty view.
QStringView strip_view(QStringView text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && common::py_isspace(text.at(start).unicode())) ++start;
  while (end > start && common::py_isspace(text.at(end - 1).unicode())) --end;
  return text.mid(start, end - start);
}

QString unwrap_cdata(const QString& value) {
  if (value.isEmpty()) return value;
  QString s = common::py_strip(value);
  // Unlike strip_exact_cdata, this accepts a section whose end marker is missing. A value that
  // does not begin with the marker is returned as it came, with its outer whitespace.
  if (!s.startsWith(QLatin1String("<![CDATA["))) return value;
  s.remove(0, 9);
  if (s.endsWith(QLatin1String("]]>"))) s.chop(3);
  return common::py_strip_chars(s, QStringLiteral("\r\n "));
}

QStringView strip_exact_cdata(QStringView trimmed_value) {
  // The opener has 9 characters and the end marker 3, so the size test keeps the two from
  // overlapping; at exactly 12 the result is empty. The argument must be trimmed already, or the
  // markers are not at its ends.
  if (trimmed_value.size() >= 12 && trimmed_value.startsWith(QLatin1String("<![CDATA[")) &&
      trimmed_value.endsWith(QLatin1String("]]>"))) {
    return trimmed_value.mid(9, trimmed_value.size() - 12);
  }
  return trimmed_value;
}

bool is_base64_wrapped(QStringView content) {
  // The prefix has 8 characters and the bracket 1, so 9 is a wrapper with an empty payload.
  return content.size() >= 9 && content.startsWith(QLatin1String("[BASE64:")) && content.endsWith(u']');
}

std::optional<QString> decode_base64_text(QStringView payload, QString* error) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(payload.size()) * 3 / 4 + 3);
  uint32_t acc = 0;
  int in_group = 0;   // alphabet characters of the current group
  int pads = 0;       // "=" seen at the end of the current group
  bool closed = false;  // a padded group has ended the data
  for (const QChar c : payload) {
    const char16_t u = c.unicode();
    // This must come before the table lookup, as kBase64Table has just 128 entries.
    if (u > 127) {
      set_error(error, QStringLiteral("non-ASCII character in the payload"));
      return std::nullopt;
    }
    if (u == u'=') {
      // One alphabet character carries 6 bits, less than a byte, so padding is accepted only from
      // the second one on, and none after a closed group.
      if (closed || in_group < 2) {
        set_error(error, QStringLiteral("misplaced padding"));
        return std::nullopt;
      }
      ++pads;
      if (in_group + pads == 4) {
        if (in_group == 2) {
          // Two characters give 12 bits, of which the upper 8 are the byte: for "QQ==" acc is 16 *
          // 64 + 16 = 1040, and 1040 >> 4 is 65, the letter A.
          bytes.push_back(static_cast<char>((acc >> 4) & 0xFF));
        } else {
          // Three characters give 18 bits, so two bytes are taken and the lowest 2 bits dropped:
          // "QUI=" yields "AB".
          bytes.push_back(static_cast<char>((acc >> 10) & 0xFF));
          bytes.push_back(static_cast<char>((acc >> 2) & 0xFF));
        }
        closed = true;
      }
      continue;
    }
    const int v = kBase64Table[u];
    if (v < 0) continue;  // blanks, line breaks and other noise are skipped
    if (closed || pads > 0) {
      set_error(error, QStringLiteral("data after padding"));
      return std::nullopt;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++in_group == 4) {
      // Four characters hold 24 bits, which are three whole bytes: "QUJD" yields "ABC".
      bytes.push_back(static_cast<char>((acc >> 16) & 0xFF));
      bytes.push_back(static_cast<char>((acc >> 8) & 0xFF));
      bytes.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      in_group = 0;
    }
  }
  // in_group is not cleared when padding closes a group, so `closed` has to be tested as well.
  // Leaving the padding out is an error: "QQ" stops here with 2 of 4 characters. An empty payload
  // passes.
  if (!closed && (in_group != 0 || pads != 0)) {
    set_error(error, QStringLiteral("incomplete final group (%1 of 4 characters)").arg(in_group + pads));
    return std::nullopt;
  }
  QString text;
  if (!common::decode_utf8_strict(bytes, text)) {
    set_error(error, QStringLiteral("decoded bytes are not valid UTF-8"));
    return std::nullopt;
  }
  // The UTF-8 decoder drops a leading byte-order mark; the text keeps it.
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF &&
      !text.startsWith(QChar(0xFEFF))) {
    text.prepend(QChar(0xFEFF));
  }
  return text;
}

QString decode_base64_content(QStringView content, bool log_failure) {
  if (!is_base64_wrapped(content)) return content.toString();
  QString error;
  // Cuts off the 8 characters of the prefix and the closing bracket: "[BASE64:QUJD]" has 13
  // characters, so the 4 from position 8 are the payload.
  auto decoded = decode_base64_text(content.mid(8, content.size() - 9), &error);
  if (decoded) return *decoded;
  if (log_failure) spdlog::info("[atomic] Base64 decode failed, passing through: {}", common::to_utf8(error));
  // The text is passed on with its wrapper still around it, so a failed decode loses nothing.
  return content.toString();
}

QString encode_parameter_values_base64(const QString& text) {
  const std::vector<ParamSpan> spans = scan_params(text, ParamForm::Strict);
  if (spans.empty()) return text;
  QString out;
  out.reserve(text.size());
  qsizetype copied = 0;
  for (const ParamSpan& span : spans) {
    const QString raw = span.value.of(text).toString();
    // Angle brackets and the CDATA end marker could be taken for structure when the text is read
    // again. Length alone also counts, from 101 code points on.
    const bool misreadable = common::cp_length(raw) > 100 || raw.contains(QLatin1String("]]>")) ||
                             raw.contains(QLatin1Char('<')) || raw.contains(QLatin1Char('>'));
    // Removes what read_params_into would remove, so that decoding later gives the same value as
    // reading the original. The view points into `raw`, which lives until the end of this round.
    const QStringView read = strip_exact_cdata(strip_view(raw));
    if (!misreadable || is_base64_wrapped(read)) continue;
    out += QStringView(text).mid(copied, span.whole.start - copied);
    // Both values go into one arg call, which fills the places in a single pass; with two chained
    // calls, a "%2" inside the name would be replaced too.
    out += QStringLiteral("<parameter name=\"%1\">[BASE64:%2]</parameter>")
               .arg(span.name.of(text), QString::fromLatin1(read.toUtf8().toBase64()));
    copied = span.whole.end;
  }
  out += QStringView(text).mid(copied);
  return out;
}

namespace {

// normalize_tool_params for an upper-cased tool name, on a map of our own.
ToolParams fill_aliases(const QString& key, ToolParams out) {
  if (file_tools().contains(key)) fill_from_aliases(out, QStringLiteral("file_path"), file_path_aliases());
  if (terminal_tools().contains(key)) fill_from_aliases(out, QStringLiteral("command"), command_aliases());
  // SEARCH_REPLACE is also in file_tools, so such a call can have all three of its parameters
  // filled from aliases.
  if (key == tools::SEARCH_REPLACE) {
    fill_from_aliases(out, QStringLiteral("search"), search_aliases());
    fill_from_aliases(out, QStringLiteral("replace"), replace_aliases());
  }
  return out;
}

}  // namespace

ToolParams normalize_tool_params(const QString& tool_name, const ToolParams& params) {
  // The tool name may come in any case and with whitespace around it. The caller's map is left
  // unchanged, since the aliases are filled in a copy.
  return fill_aliases(upper_tool_name(strip_view(tool_name)), params);
}

std::vector<RawToolCall> find_tool_calls(QStringView text) {
  std::vector<RawToolCall> calls;
  for (const auto& span : scan_calls(text)) calls.push_back({span.name.of(text).toString(), span.body.of(text).toString()});
  return calls;
}

std::vector<std::pair<QString, QString>> find_raw_params(QStringView body, ParamForm form) {
  std::vector<std::pair<QString, QString>> params;
  for (const auto& p : scan_params(body, form)) params.emplace_back(p.name.of(body).toString(), p.value.of(body).toString());
  return params;
}

ToolParams read_call_params(QStringView body, bool log_base64_failure, ParamForm form) {
  // Names stay as written here; a caller that needs the canonical ones has to run
  // normalize_tool_params on the result.
  ToolParams params;
  read_params_into(body, form, log_base64_failure, params);
  return params;
}

QString upper_tool_name(QStringView name) {
  // Tool names are ASCII as a rule; others take the full case mapping.
  if (!std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 128; })) {
    return common::py_upper(name.toString());
  }
  QString upper = name.toString();
  for (QChar& c : upper) {
    if (c >= u'a' && c <= u'z') c = QChar(static_cast<char16_t>(c.unicode() - 32));
  }
  return upper;
}

ParsedToolCall read_tool_call(QStringView name, QStringView body) {
  ParsedToolCall call;
  call.tool_name = upper_tool_name(name);
  ToolParams params;
  read_params_into(body, ParamForm::Lenient, /*log_base64_failure=*/true, params);
  // A parameter called "param_name" is renamed by the reply's cleaning; the
  // body is rewritten only in that rare case.
  if (std::any_of(params.begin(), params.end(), [](const auto& entry) { return is_param_name_name(entry.first); })) {
    // If no close tag follows the parameter there is nothing to rewrite, and the first reading
    // stands.
    if (const auto renamed = rename_param_name_parameters(body)) {
      // Starting from an empty map keeps the old param_name entry from staying beside the new one.
      // The second reading does not log, because the first has already reported failed Base64
      // values.
      params = ToolParams();
      read_params_into(*renamed, ParamForm::Lenient, /*log_base64_failure=*/false, params);
    }
  }
  call.params = fill_aliases(call.tool_name, std::move(params));
  // Follows the alias step, so aliases are chosen by the name the call was written with, while
  // later checks see WRITE_FILE.
  if (call.tool_name == tools::TOOL_NAME) call.tool_name = tools::WRITE_FILE.toString();
  return call;
}

std::optional<QStringList> required_tool_params(const QString& upper_tool_name) {
  static const QStringList write{"file_path", "content"};
  static const QStringList replace{"file_path", "search", "replace"};
  static const QStringList command{"command"};
  static const QStringList read{"file_path"};
  static const QStringList todo{"content"};
  static const QStringList ask{"question", "options"};
  const QString& n = upper_tool_name;
  if (n == tools::WRITE_FILE || n == tools::TOOL_NAME) return write;
  if (n == tools::SEARCH_REPLACE) return replace;
  if (n == tools::TERMINAL || n == tools::RUN_COMMAND) return command;
  if (n == tools::READ_FILE) return read;
  if (n == tools::TODO_LIST) return todo;
  if (n == tools::ASK_USER_OPTION) return ask;
  // No list means that the tool is unknown, which both has_required_params and is_batch_tool treat
  // as a refusal.
  return std::nullopt;
}

bool has_required_params(const ParsedToolCall& call) {
  const auto required = required_tool_params(call.tool_name);
  if (!required) return false;
  for (const auto& name : *required) {
    // Presence is enough: a WRITE_FILE call with an empty content value passes.
    if (!call.params.contains(name)) return false;
  }
  return true;
}

bool is_batch_tool(const QString& upper_tool_name) {
  // ASK_USER_OPTION has required parameters too, so it must be excluded by name.
  return upper_tool_name != tools::ASK_USER_OPTION && required_tool_params(upper_tool_name).has_value();
}

std::vector<ParsedToolCall> parse_reply_tool_calls(const QString& full_response) {
  std::vector<ParsedToolCall> counted;
  const QStringView reply(full_response);
  CallScanner scanner(CallScanner::Thoughts::AreSkipped);
  while (const auto item = scanner.next(reply, /*complete=*/true)) {
    if (item->kind != CallScanner::Item::Kind::Call) continue;
    auto call = read_tool_call(item->call.name.of(reply), item->call.body.of(reply));
    // Calls that fail either test are left out without a message; the others keep the order of the
    // reply.
    if (is_batch_tool(call.tool_name) && has_required_params(call)) counted.push_back(std::move(call));
  }
  return counted;
}

}  // namespace zelo::protocol
