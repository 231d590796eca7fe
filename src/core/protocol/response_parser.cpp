#include "core/protocol/response_parser.h"

#include <algorithm>
#include <span>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/protocol/tool_call_format.h"

namespace zelo::protocol {

using common::make_regex;
using common::RegexFlag;

namespace {

constexpr auto kBlockFlags = RegexFlag::DotAll | RegexFlag::IgnoreCase;
constexpr QStringView kReply = u"the reply";

const QRegularExpression& code_block_re() {
  static const QRegularExpression re = make_regex(R"(```(\w*)\n(.*?)\n```)", RegexFlag::DotAll);
  return re;
}

const QRegularExpression& file_path_re() {
  static const QRegularExpression re =
      make_regex(R"re([A-Za-z]:\\[^\\:*?"<>|]+\.[A-Za-z0-9]+|[^\s:*?"<>|]+\.[A-Za-z0-9]+)re");
  return re;
}

// The UTF-16 index `count` code points before `index` (not before 0).
qsizetype back_code_points(const QString& text, qsizetype index, qsizetype count) {
  while (count-- > 0 && index > 0) {
    --index;
    if (index > 0 && text.at(index).isLowSurrogate() && text.at(index - 1).isHighSurrogate()) --index;
  }
  return index;
}

bool contains_any(const QString& text, std::span<const char* const> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.contains(QString::fromUtf8(w)); });
}

bool contains_any(const QString& text, std::initializer_list<const char*> words) {
  return contains_any(text, std::span(words.begin(), words.size()));
}

// Marks of code and markup (looked for in the lower-cased line): a line
// holding one is no verse. The text-line test knows the first twelve.
constexpr const char* kCodeLineMarks[] = {"def ", "class ", "import ", "from ", "function", "var ",
                                          "let ",  "const ", "<",       ">",     "http",     "www.",
                                          "://",   "/*",     "*/",      "#",     "print("};
constexpr size_t kTextLineMarks = 12;

// The patterns the file actions read besides the table: a poem or a text
// announced as a file (searched in the lower-cased reply, presence only),
// and a file the reply says it saves to (group 1, the reply as written).
// The announcement and its file word stand on one line, at most 60
// characters apart, so the search stays linear on any reply.
const QRegularExpression& poetry_creation_re() {
  static const QRegularExpression re = make_regex(
      R"((?:\bşiir|\bpoem)[^\n]{0,60}?(?:dosya|\bfile|kayde[dt]|\bsav(?:e|ed|ing)\b|\.txt\b))"
      R"(|(?:dosya|\bfile|kayde[dt]|\bsav(?:e|ed|ing)\b)[^\n]{0,60}?(?:\bşiir|\bpoem))");
  return re;
}

const QRegularExpression& txt_file_creation_re() {
  static const QRegularExpression re = make_regex(
      R"((?:\bmet(?:in|n)|\btext\b|\btxt\b)[^\n]{0,60}?(?:dosya|\bfile|kayde[dt]|\bsav(?:e|ed|ing)\b))"
      R"(|(?:dosya|\bfile|kayde[dt]|\bsav(?:e|ed|ing)\b)[^\n]{0,60}?(?:\bmet(?:in|n)|\btext\b))");
  return re;
}

// "save it to notes.txt", "written to `out/a.md`", "notlar.txt dosyasına
// kaydediyorum". A Turkish name starts after a blank or a quote only, so no
// run of characters is tried from each of its positions.
const QRegularExpression& save_to_file_re() {
  static const QRegularExpression re = make_regex(
      R"((?|\b(?:sav(?:e|ed|ing)|writ(?:e|ten|ing)|stor(?:e|ed|ing))[ \t]+(?:(?:it|this|that|them|the[ \t]+\w+)[ \t]+)?)"
      R"((?:to|as|into|in)[ \t]+(?:(?:a[ \t]+)?file[ \t]+(?:named|called)[ \t]+)?[`"']?([^\s`"'<>|*?:]+\.[A-Za-z0-9]+))"
      R"(|(?<![^\s`"'])[`"']?([^\s`"'<>|*?:]+\.[A-Za-z0-9]+)[`"']?[ \t]+(?:adlı[ \t]+)?)"
      R"((?:dosyasına|dosyasina|dosyaya|olarak)[ \t]+kayde[dt]))",
      RegexFlag::IgnoreCase);
  return re;
}

// The name a separator at `at` (":" or "-") introduces: white space, then
// the longest start of the next run of non-blank characters that ends in
// ".txt" (any case) with something before it.
std::optional<QString> txt_name_at(const QString& text, qsizetype at) {
  qsizetype i = at + 1;
  if (i >= text.size() || !text.at(i).isSpace()) return std::nullopt;
  while (i < text.size() && text.at(i).isSpace()) ++i;
  qsizetype end = i;
  while (end < text.size() && !text.at(end).isSpace()) ++end;
  for (qsizetype dot = end - 4; dot > i; --dot) {
    if (QStringView(text).mid(dot, 4).compare(u".txt", Qt::CaseInsensitive) == 0) return text.mid(i, dot + 4 - i);
  }
  return std::nullopt;
}

// The first ".txt" name that follows `word` (at a word start, any case),
// anything but ":", a ":" or "-", white space and the name: what
// "<word>[^:]*[:-]\s+(\S+\.txt)" finds, the last separator before the colon
// tried first. A word whose stretch up to the next colon holds no name
// leaves no name to the words in that stretch either, so each stretch is
// read once and a reply without colons costs one pass.
std::optional<QString> txt_name_after(const QString& response, const QRegularExpression& word) {
  for (qsizetype from = 0; from < response.size();) {
    const auto found = common::re_search(word, response, from, kReply);
    if (!found.hasMatch()) return std::nullopt;
    const qsizetype after = found.capturedEnd();
    const qsizetype colon = response.indexOf(QLatin1Char(':'), after);
    const qsizetype last = colon < 0 ? response.size() - 1 : colon;
    for (qsizetype at = last; at >= after; --at) {
      if (at != colon && response.at(at) != QLatin1Char('-')) continue;
      if (auto name = txt_name_at(response, at)) {
        // Quotes and marks around a name are no part of it.
        const QString bare = common::py_strip_chars(*name, QStringLiteral("`*\"'"));
        if (bare.size() > 4) return bare;
      }
    }
    if (colon < 0) return std::nullopt;
    from = colon + 1;
  }
  return std::nullopt;
}

QRegularExpression word_start_re(const char* word) {
  return make_regex(QStringLiteral(R"(\b%1)").arg(QString::fromUtf8(word)), RegexFlag::IgnoreCase);
}

// The lines a poem or text walk takes: after a line holding one of
// `mode_marks` (dropped) every line, before it the lines that pass
// `is_line`; fence lines always dropped, blank lines dropped until the
// first line is taken.
template <class LineTest>
std::optional<QString> take_marked_lines(const QString& response, std::initializer_list<const char*> mode_marks,
                                         LineTest is_line) {
  QStringList taken;
  bool taking = false;
  for (qsizetype start = 0; start <= response.size();) {
    qsizetype end = response.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = response.size();
    const QString line = common::py_strip(response.mid(start, end - start));
    start = end + 1;
    if (contains_any(common::py_lower(line), mode_marks)) {
      taking = true;
      continue;
    }
    if (line.startsWith(QLatin1String("```"))) continue;
    if (line.isEmpty() && !taking) continue;
    if (taking || is_line(line)) {
      taken << line;
      taking = true;
    }
  }
  const QString text = common::py_strip(taken.join(QLatin1Char('\n')));
  if (text.isEmpty()) return std::nullopt;
  return text;
}

CodeAction create_action(const QString& path, const QString& content) {
  CodeAction action;
  action.action_type = CodeActionType::CREATE;
  action.file_path = path;
  action.content = content;
  return action;
}

QString strip_name_marks(const QString& name) {
  return common::py_strip_chars(common::py_strip(name), QStringLiteral("`*"));
}

// A parameter value as this parser reads it: trimmed; when it holds a CDATA
// section (the first "<![CDATA[" and the first "]]>" after it, exact case),
// the section's inner text, trimmed, is the value and whatever stands around
// it is dropped; then a "[BASE64:...]" wrapper is decoded (a payload that
// does not decode stays as written). The executing readers keep their own
// rule (an exact wrapper only, its inner text untouched).
QString whole_reply_param_value(QStringView raw) {
  static constexpr QLatin1String kOpen("<![CDATA[");
  static constexpr QLatin1String kClose("]]>");
  QStringView value = strip_view(raw);
  if (const qsizetype open = value.indexOf(kOpen); open >= 0) {
    const qsizetype inner = open + kOpen.size();
    if (const qsizetype close = value.indexOf(kClose, inner); close >= 0) {
      value = strip_view(value.mid(inner, close - inner));
    }
  }
  return decode_base64_content(value, /*log_failure=*/false);
}

CodeAction edit_action(const QString& path, const QString& old_text, const QString& new_text) {
  CodeAction action;
  action.action_type = CodeActionType::EDIT;
  action.file_path = path;
  action.old_content = old_text;
  action.new_content = new_text;
  return action;
}

}  // namespace

std::vector<CodeAction> ResponseParser::parse_response(const QString& response) {
  if (response == _last_response) return _last_actions;
  std::vector<CodeAction> actions = _parse_xml_calls(response);
  // Heuristics only for a reply without any tool call: a reply that only
  // reads or runs something names files without meaning to write them.
  if (actions.empty() && find_tool_calls(response).empty()) {
    const auto blocks = _extract_code_blocks(response);
    actions = _detect_file_actions(response, blocks, _extract_file_paths(response));
    for (auto& action : _detect_search_replace(response)) actions.push_back(std::move(action));
  }
  actions = _validate_actions(std::move(actions));
  _last_response = response;
  _last_actions = actions;
  return actions;
}

std::vector<CodeAction> ResponseParser::_parse_xml_calls(const QString& response) const {
  std::vector<CodeAction> actions;
  for (const auto& call : find_tool_calls(response)) {
    const QString name = common::py_upper(call.name);
    ToolParams params;
    for (const auto& [param, raw] : find_raw_params(call.body, ParamForm::Strict)) {
      params.set(param, whole_reply_param_value(raw));
    }
    const auto path = params.get("file_path");
    if (name == tools::WRITE_FILE) {
      const auto content = params.get("content");
      if (path && content) actions.push_back(create_action(*path, *content));
    } else if (name == tools::SEARCH_REPLACE) {
      const auto search = params.get("search");
      const auto replace = params.get("replace");
      if (path && search && replace) actions.push_back(edit_action(*path, *search, *replace));
    }
  }
  return actions;
}

std::vector<CodeBlock> ResponseParser::_extract_code_blocks(const QString& response) const {
  std::vector<CodeBlock> blocks;
  const auto found = common::re_find_all(code_block_re(), response, kReply);
  if (found.failed) return blocks;  // no code blocks rather than some (reported)
  for (const auto& m : found.matches) {
    const QString language = m.captured(1).isEmpty() ? QStringLiteral("text") : m.captured(1);
    blocks.push_back({language, common::py_strip(m.captured(2)), common::utf16_index_to_cp(response, m.capturedStart()),
                      common::utf16_index_to_cp(response, m.capturedEnd())});
  }
  return blocks;
}

QStringList ResponseParser::_extract_file_paths(const QString& response) const {
  QStringList paths;
  for (const auto& path : common::re_findall(file_path_re(), response, kReply)) {
    if (!paths.contains(path)) paths.append(path);
  }
  return paths;
}

std::vector<CodeAction> ResponseParser::_detect_file_actions(const QString& response,
                                                             const std::vector<CodeBlock>& code_blocks,
                                                             const QStringList& file_paths) const {
  std::vector<CodeAction> actions;
  // A poem or a text the reply announces as a file, and a file it says it
  // saves to.
  const QString lowered = common::py_lower(response);
  if (common::re_search(poetry_creation_re(), lowered, 0, kReply).hasMatch()) {
    if (const auto poem = _extract_poetry_content(response)) {
      actions.push_back(create_action(_extract_poetry_filename(response).value_or(QStringLiteral("şiir.txt")), *poem));
    }
  }
  if (common::re_search(txt_file_creation_re(), lowered, 0, kReply).hasMatch()) {
    if (const auto text = _extract_text_content(response)) {
      actions.push_back(create_action(_extract_text_filename(response).value_or(QStringLiteral("metin.txt")), *text));
    }
  }
  if (const auto saved = common::re_search(save_to_file_re(), response, 0, kReply); saved.hasMatch()) {
    const QString path = saved.captured(1);
    auto content = _find_code_for_file(path, code_blocks);
    if (!content) content = _extract_text_content(response);
    if (content) actions.push_back(create_action(path, *content));
  }

  for (const auto& path : file_paths) {
    const auto type = _detect_action_type(response, path);
    if (!type) continue;
    if (*type == CodeActionType::CREATE) {
      if (const auto code = _find_code_for_file(path, code_blocks)) actions.push_back(create_action(path, *code));
    } else if (*type == CodeActionType::EDIT) {
      if (const auto sr = _find_search_replace_for_file(response, path)) {
        actions.push_back(edit_action(path, sr->first, sr->second));
      } else if (const auto code = _find_code_for_file(path, code_blocks)) {
        CodeAction action;
        action.action_type = CodeActionType::EDIT;
        action.file_path = path;
        action.content = *code;
        actions.push_back(action);
      }
    } else {
      CodeAction action;
      action.action_type = CodeActionType::DELETE;
      action.file_path = path;
      actions.push_back(action);
    }
  }
  return actions;
}

std::optional<CodeActionType> ResponseParser::_detect_action_type(const QString& response,
                                                                 const QString& file_path) const {
  const QString text = common::py_lower(response);
  const qsizetype at = text.indexOf(common::py_lower(file_path));
  if (at < 0) return std::nullopt;
  const QString context = text.mid(back_code_points(text, at, 50));
  if (contains_any(context, {"create", "yeni dosya", "oluştur", "yeni"})) return CodeActionType::CREATE;
  if (contains_any(context, {"edit", "düzenle", "güncelle", "değiştir"})) return CodeActionType::EDIT;
  if (contains_any(context, {"delete", "sil", "kaldir"})) return CodeActionType::DELETE;
  return std::nullopt;
}

std::optional<QString> ResponseParser::_find_code_for_file(const QString& file_path,
                                                          const std::vector<CodeBlock>& code_blocks) const {
  if (code_blocks.empty()) return std::nullopt;
  const qsizetype sep = std::max(file_path.lastIndexOf(u'/'), file_path.lastIndexOf(u'\\'));
  const QString base = file_path.mid(sep + 1);
  const qsizetype dot = base.lastIndexOf(u'.');
  const QString ext = dot >= 0 ? base.mid(dot + 1) : QString();
  QStringList languages;
  if (ext == QLatin1String("py")) languages = QStringList{"python", "py"};
  else if (ext == QLatin1String("js")) languages = QStringList{"javascript", "js"};
  else if (ext == QLatin1String("html")) languages = QStringList{"html", "htm"};
  else if (ext == QLatin1String("css")) languages = QStringList{"css"};
  for (const auto& block : code_blocks) {
    if (languages.contains(common::py_lower(block.language))) return block.content;
  }
  return code_blocks.front().content;
}

std::optional<std::pair<QString, QString>> ResponseParser::_find_search_replace_for_file(
    const QString& response, const QString& file_path) const {
  const auto re = make_regex(R"((?:SEARCH_REPLACE|DEĞİŞTİR|ARA_DEĞİŞTİR)\s*[:\-]?\s*)" +
                                 QRegularExpression::escape(file_path) + R"(\s*---\s*SEARCH(.*?)REPLACE(.*?)\s*---)",
                             kBlockFlags);
  const auto m = common::re_search(re, response, 0, kReply);
  if (!m.hasMatch()) return std::nullopt;
  return std::make_pair(common::py_strip(m.captured(1)), common::py_strip(m.captured(2)));
}

std::vector<CodeAction> ResponseParser::_detect_search_replace(const QString& response) const {
  static const QRegularExpression labelled = make_regex(
      R"(SEARCH_REPLACE[^\S\n]*[:\-]?[^\S\n]*(?:\n[^\S\n]*)?([^\n]+)\n[^\S\n]*SEARCH[^\S\n]*\n(.*?)\n[^\S\n]*REPLACE[^\S\n]*\n(.*?)(?=\n[^\S\n]*\n|\n[A-Za-z_]+:|\Z))",
      kBlockFlags);
  static const QRegularExpression fenced = make_regex(
      R"(```[^\S\n]*SEARCH_REPLACE[^\S\n]*[:\-]?[^\S\n]*([^\n`]+?)[^\S\n]*\n?```\s*```[^\S\n]*SEARCH[^\S\n]*\n(.*?)```\s*```[^\S\n]*REPLACE[^\S\n]*\n(.*?)```)",
      kBlockFlags);
  static const QRegularExpression bare = make_regex(
      R"((?:^|\n)[^\S\n]*SEARCH[^\S\n]*[:\-]?[^\S\n]*\n(.*?)\n[^\S\n]*REPLACE[^\S\n]*[:\-]?[^\S\n]*\n(.*?)(?=\n[^\S\n]*---|\n[^\S\n]*```|\Z))",
      kBlockFlags);

  // A form whose search the engine gives up on (reported) gives no action.
  std::vector<CodeAction> actions;
  for (const auto* re : {&labelled, &fenced}) {
    const auto found = common::re_find_all(*re, response, kReply);
    if (found.failed) continue;
    for (const auto& m : found.matches) {
      const QString path = strip_name_marks(m.captured(1));
      const QString search = common::py_strip(m.captured(2));
      if (path.isEmpty() || search.isEmpty()) continue;
      actions.push_back(edit_action(path, search, common::py_strip(m.captured(3))));
    }
  }
  const auto bare_blocks = common::re_find_all(bare, response, kReply);
  if (bare_blocks.failed) return actions;
  for (const auto& m : bare_blocks.matches) {
    const auto path = _guess_filename_nearby(response, m.capturedStart());
    const QString search = common::py_strip(m.captured(1));
    if (!path || search.isEmpty()) continue;
    actions.push_back(edit_action(*path, search, common::py_strip(m.captured(2))));
  }
  return actions;
}

std::optional<QString> ResponseParser::_guess_filename_nearby(const QString& response, qsizetype utf16_index) const {
  const qsizetype at = std::clamp<qsizetype>(utf16_index, 0, response.size());
  const qsizetype from = back_code_points(response, at, 200);
  const auto path = common::re_search(file_path_re(), response.mid(from, at - from), 0, kReply);
  if (!path.hasMatch()) return std::nullopt;
  return path.captured(0);
}

std::optional<QString> ResponseParser::_extract_poetry_content(const QString& response) const {
  return take_marked_lines(response, {"şiir:", "poem:", "işte şiir:", "şiir şu şekilde:"},
                           [this](const QString& line) { return _is_poetry_line_optimized(line); });
}

std::optional<QString> ResponseParser::_extract_text_content(const QString& response) const {
  return take_marked_lines(response, {"metin:", "text:", "işte metin:", "metin şu şekilde:"},
                           [this](const QString& line) { return _is_text_line(line); });
}

bool ResponseParser::_is_poetry_line_optimized(const QString& line) const {
  if (common::cp_length(line) < 2 || contains_any(common::py_lower(line), kCodeLineMarks)) return false;
  // Numbers, brackets and operators alone are no verse.
  static const QString symbols = QStringLiteral("0123456789()[]{};:,.+-*/=<>");
  return !std::all_of(line.begin(), line.end(), [](QChar c) { return symbols.contains(c); });
}

bool ResponseParser::_is_poetry_line(const QString& line) const { return _is_text_line(line); }

bool ResponseParser::_is_text_line(const QString& line) const {
  return common::cp_length(line) >= 3 &&
         !contains_any(common::py_lower(line), std::span(kCodeLineMarks).first(kTextLineMarks));
}

std::optional<QString> ResponseParser::_extract_poetry_filename(const QString& response) const {
  static const QRegularExpression words[] = {word_start_re("şiir"), word_start_re("poem"), word_start_re("dosya")};
  for (const auto& word : words) {
    if (auto name = txt_name_after(response, word)) return name;
  }
  return std::nullopt;
}

std::optional<QString> ResponseParser::_extract_text_filename(const QString& response) const {
  static const QRegularExpression words[] = {word_start_re("metin"), word_start_re("text"), word_start_re("dosya")};
  for (const auto& word : words) {
    if (auto name = txt_name_after(response, word)) return name;
  }
  return std::nullopt;
}

std::vector<CodeAction> ResponseParser::_validate_actions(std::vector<CodeAction> actions) const {
  std::vector<CodeAction> kept;
  for (auto& action : actions) {
    action.confidence = _calculate_action_confidence(action);
    if (action.confidence >= 0.5) kept.push_back(std::move(action));
  }
  return kept;
}

double ResponseParser::_calculate_action_confidence(const CodeAction& action) const {
  double confidence = 0.5;
  if (action.action_type == CodeActionType::SEARCH_REPLACE) {
    confidence += 0.4;
  } else if (action.action_type == CodeActionType::EDIT && action.old_content && action.new_content) {
    confidence += 0.3;
  } else if (action.action_type == CodeActionType::CREATE && action.content) {
    confidence += 0.2;
  }
  if (_is_valid_file_path(action.file_path)) confidence += 0.1;
  if (action.content && common::cp_length(*action.content) > 10) confidence += 0.1;
  return std::min(confidence, 1.0);
}

bool ResponseParser::_is_valid_file_path(const QString& file_path) const {
  static const QStringList extensions{".py", ".js", ".ts", ".html", ".css", ".java",
                                      ".cpp", ".c", ".go", ".rs", ".txt", ".md"};
  return std::any_of(extensions.begin(), extensions.end(), [&](const QString& e) { return file_path.endsWith(e); });
}

QString ResponseParser::extract_explanation(const QString& response) const {
  static const QRegularExpression action_line = make_regex(
      R"((?:CREATE|EDIT|DELETE|SEARCH_REPLACE|YENİ|DÜZENLE|SİL|DEĞİŞTİR)[^\S\n]*[:\-]?[^\S\n]*[^\n]*\n?)",
      RegexFlag::IgnoreCase);
  static const QRegularExpression sr_block = make_regex(R"(---\s*SEARCH.*?REPLACE.*?---)", kBlockFlags);
  static const QRegularExpression line_feeds = make_regex(R"(\n+)");
  // A step whose search the engine gives up on (reported) leaves the text as it was.
  QString text = common::re_sub_literal(code_block_re(), response, QStringLiteral("[CODE BLOCK]"), kReply);
  text = common::re_sub_literal(action_line, text, QString(), kReply);
  text = common::re_sub_literal(sr_block, text, QString(), kReply);
  text = common::re_sub_literal(line_feeds, text, QStringLiteral("\n"), kReply);
  return common::py_strip(text);
}

FileTypeGuess ResponseParser::detect_file_type_and_name(const QString& user_request) const {
  const QString r = common::py_lower(user_request);
  auto has = [&r](const char* word) { return r.contains(QString::fromUtf8(word)); };
  auto guess = [&](const char* language, const char* extension, const QString& name) {
    return FileTypeGuess{language, extension, name, _calculate_confidence(user_request, language)};
  };
  if (has("python")) {
    const QString stem = (has("app") || has("uygulama")) ? "app" : has("main") ? "main" : has("test") ? "test" : "app";
    return guess("python", ".py", stem + ".py");
  }
  if (has("javascript") || has("js")) {
    const QString name = (has("app") || has("uygulama")) ? "app.js" : has("index") ? "index.js" : has("main") ? "main.js" : "app.js";
    return guess("javascript", ".js", name);
  }
  if (has("html")) {
    const QString name = (has("index") || has("sayfa")) ? "index.html" : has("main") ? "main.html" : has("app") ? "app.html" : "index.html";
    return guess("html", ".html", name);
  }
  if (has("css")) {
    const QString name = (has("style") || has("stil")) ? "styles.css" : has("main") ? "main.css" : has("app") ? "app.css" : "styles.css";
    return guess("css", ".css", name);
  }
  return guess("text", ".txt", "document.txt");
}

double ResponseParser::_calculate_confidence(const QString& user_request, const QString& language) const {
  if (language == QLatin1String("text")) return 0.3;
  QStringList keywords;
  if (language == QLatin1String("python")) keywords = QStringList{"python", "pyqt", "flask", "django", "tkinter"};
  else if (language == QLatin1String("javascript")) keywords = QStringList{"javascript", "js", "node", "react", "vue", "angular"};
  else if (language == QLatin1String("html")) keywords = QStringList{"html", "web", "sayfa", "page", "bootstrap"};
  else if (language == QLatin1String("css")) keywords = QStringList{"css", "style", "stil", "theme", "bootstrap"};
  const QString r = common::py_lower(user_request);
  const auto found = std::count_if(keywords.begin(), keywords.end(), [&r](const QString& w) { return r.contains(w); });
  return std::min(1.0, 0.3 * found);
}

}  // namespace zelo::protocol
