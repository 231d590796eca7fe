#include "core/protocol/tool_call_format.h"

#include <spdlog/spdlog.h>

#include <array>
#include <functional>
#include <string>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::protocol {

using common::make_regex;
using common::RegexFlag;
using common::re_search;

namespace {

constexpr auto kGrammarFlags = RegexFlag::DotAll | RegexFlag::IgnoreCase;

// Alias tables of normalize_tool_params.
const QStringList& file_tools() {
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

// Every match of `re` in `text` replaced by `make(match)` (by nothing when
// `make` is empty). The text itself, uncopied, when nothing matches.
QString replace_matches(const QRegularExpression& re, const QString& text,
                        const std::function<QString(const QRegularExpressionMatch&)>& make) {
  auto it = re.globalMatch(text);
  if (!it.hasNext()) return text;
  QString out;
  out.reserve(text.size());
  qsizetype last = 0;
  while (it.hasNext()) {
    const auto m = it.next();
    out.append(QStringView(text).mid(last, m.capturedStart() - last));
    if (make) out.append(make(m));
    last = m.capturedEnd();
  }
  out.append(QStringView(text).mid(last));
  return out;
}

void set_error(QString* error, const QString& text) {
  if (error) *error = text;
}

}  // namespace

const QRegularExpression& XML_CALL_RE() {
  static const QRegularExpression re = make_regex(QString::fromUtf8(XML_CALL_PATTERN), kGrammarFlags);
  return re;
}

const QRegularExpression& XML_PARAM_RE() {
  static const QRegularExpression re = make_regex(QString::fromUtf8(XML_PARAM_PATTERN), kGrammarFlags);
  return re;
}

const QRegularExpression& XML_PARAM_STRICT_RE() {
  static const QRegularExpression re = make_regex(QString::fromUtf8(XML_PARAM_STRICT_PATTERN), kGrammarFlags);
  return re;
}

QString sanitize_ai_response(const QString& full_response) {
  if (full_response.isEmpty()) return full_response;
  static const QRegularExpression ai_prefix = make_regex(R"(AI:\s*)", RegexFlag::IgnoreCase);
  static const QRegularExpression thought = make_regex(R"(<thought>.*?</thought>)", kGrammarFlags);
  static const QRegularExpression param_name =
      make_regex(R"(<parameter\s+name=["\']param_name["\']>(.*?)</parameter>)", kGrammarFlags);

  // "AI:" prefixes are chat noise in the prose; inside a call they are part
  // of a file's content or a search text and stay. A call starts with "<"
  // and ends with ">", so no "AI:" and no whitespace run crosses its edges.
  // Replies are large and usually clean: a copy is made only when something
  // is actually removed.
  QString text = full_response;
  if (re_search(ai_prefix, full_response).hasMatch()) {
    QString cleaned;
    cleaned.reserve(full_response.size());
    qsizetype last = 0;
    auto calls = XML_CALL_RE().globalMatch(full_response);
    while (calls.hasNext()) {
      const auto m = calls.next();
      cleaned.append(replace_matches(ai_prefix, full_response.mid(last, m.capturedStart() - last), {}));
      cleaned.append(QStringView(full_response).mid(m.capturedStart(), m.capturedLength()));
      last = m.capturedEnd();
    }
    cleaned.append(replace_matches(ai_prefix, full_response.mid(last), {}));
    text = cleaned;
  }
  text = replace_matches(thought, text, {});
  return replace_matches(param_name, text, [](const QRegularExpressionMatch& m) {
    return QStringLiteral("<parameter name=\"action\">") + m.captured(1) + QStringLiteral("</parameter>");
  });
}

QString strip_value(const QString& value) {
  if (value.isEmpty()) return value;
  if (!common::py_isspace(value.front().unicode()) && !common::py_isspace(value.back().unicode())) return value;
  return common::py_strip(value);
}

QString unwrap_cdata(const QString& value) {
  if (value.isEmpty()) return value;
  QString s = common::py_strip(value);
  if (!s.startsWith(QLatin1String("<![CDATA["))) return value;
  s.remove(0, 9);
  if (s.endsWith(QLatin1String("]]>"))) s.chop(3);
  return common::py_strip_chars(s, QStringLiteral("\r\n "));
}

QString strip_exact_cdata(const QString& trimmed_value) {
  if (trimmed_value.startsWith(QLatin1String("<![CDATA[")) && trimmed_value.endsWith(QLatin1String("]]>"))) {
    return trimmed_value.mid(9, trimmed_value.size() - 12);
  }
  return trimmed_value;
}

bool is_base64_wrapped(const QString& content) {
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
    if (u > 127) {
      set_error(error, QStringLiteral("non-ASCII character in the payload"));
      return std::nullopt;
    }
    if (u == u'=') {
      if (closed || in_group < 2) {
        set_error(error, QStringLiteral("misplaced padding"));
        return std::nullopt;
      }
      ++pads;
      if (in_group + pads == 4) {
        if (in_group == 2) {
          bytes.push_back(static_cast<char>((acc >> 4) & 0xFF));
        } else {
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
      bytes.push_back(static_cast<char>((acc >> 16) & 0xFF));
      bytes.push_back(static_cast<char>((acc >> 8) & 0xFF));
      bytes.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      in_group = 0;
    }
  }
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

QString decode_base64_content(const QString& content, bool log_failure) {
  if (!is_base64_wrapped(content)) return content;
  QString error;
  auto decoded = decode_base64_text(QStringView(content).mid(8, content.size() - 9), &error);
  if (decoded) return *decoded;
  if (log_failure) spdlog::info("[atomic] Base64 decode failed, passing through: {}", common::to_utf8(error));
  return content;
}

ToolParams normalize_tool_params(const QString& tool_name, const ToolParams& params) {
  ToolParams out = params;
  const QString key = common::py_upper(common::py_strip(tool_name));
  if (file_tools().contains(key)) fill_from_aliases(out, QStringLiteral("file_path"), file_path_aliases());
  if (terminal_tools().contains(key)) fill_from_aliases(out, QStringLiteral("command"), command_aliases());
  if (key == QLatin1String(tools::SEARCH_REPLACE)) {
    fill_from_aliases(out, QStringLiteral("search"), search_aliases());
    fill_from_aliases(out, QStringLiteral("replace"), replace_aliases());
  }
  return out;
}

std::vector<RawToolCall> find_tool_calls(const QString& text) {
  std::vector<RawToolCall> calls;
  auto it = XML_CALL_RE().globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    calls.push_back({m.captured(1), m.captured(2)});
  }
  return calls;
}

std::vector<std::pair<QString, QString>> find_raw_params(const QString& body, ParamForm form) {
  std::vector<std::pair<QString, QString>> params;
  const auto& re = form == ParamForm::Strict ? XML_PARAM_STRICT_RE() : XML_PARAM_RE();
  auto it = re.globalMatch(body);
  while (it.hasNext()) {
    const auto m = it.next();
    params.emplace_back(m.captured(1), m.captured(2));
  }
  return params;
}

ToolParams read_call_params(const QString& body, bool log_base64_failure, ParamForm form) {
  ToolParams params;
  for (const auto& [name, raw] : find_raw_params(body, form)) {
    params.set(name, decode_base64_content(strip_exact_cdata(strip_value(raw)), log_base64_failure));
  }
  return params;
}

ParsedToolCall read_tool_call(const QString& name, const QString& body) {
  ParsedToolCall call;
  call.tool_name = common::py_upper(name);
  call.params = normalize_tool_params(call.tool_name, read_call_params(body));
  if (call.tool_name == QLatin1String(tools::TOOL_NAME)) call.tool_name = QString::fromLatin1(tools::WRITE_FILE);
  return call;
}

std::optional<QStringList> required_tool_params(const QString& upper_tool_name) {
  const QString& n = upper_tool_name;
  if (n == QLatin1String(tools::WRITE_FILE) || n == QLatin1String(tools::TOOL_NAME)) {
    return QStringList{"file_path", "content"};
  }
  if (n == QLatin1String(tools::SEARCH_REPLACE)) return QStringList{"file_path", "search", "replace"};
  if (n == QLatin1String(tools::TERMINAL) || n == QLatin1String(tools::RUN_COMMAND)) return QStringList{"command"};
  if (n == QLatin1String(tools::READ_FILE)) return QStringList{"file_path"};
  if (n == QLatin1String(tools::TODO_LIST)) return QStringList{"content"};
  if (n == QLatin1String(tools::ASK_USER_OPTION)) return QStringList{"question", "options"};
  return std::nullopt;
}

bool has_required_params(const ParsedToolCall& call) {
  const auto required = required_tool_params(call.tool_name);
  if (!required) return false;
  for (const auto& name : *required) {
    if (!call.params.contains(name)) return false;
  }
  return true;
}

bool is_batch_tool(const QString& upper_tool_name) {
  return upper_tool_name != QLatin1String(tools::ASK_USER_OPTION) && required_tool_params(upper_tool_name).has_value();
}

std::vector<ParsedToolCall> parse_reply_tool_calls(const QString& full_response) {
  std::vector<ParsedToolCall> counted;
  for (const auto& raw : find_tool_calls(sanitize_ai_response(full_response))) {
    auto call = read_tool_call(raw.name, raw.body);
    if (is_batch_tool(call.tool_name) && has_required_params(call)) counted.push_back(std::move(call));
  }
  return counted;
}

}  // namespace zelo::protocol
