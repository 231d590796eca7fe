/*
 * Keeps a project's working memory (file summaries, chat history, active file) and builds model
 * input from it. Updates change the state under mutex_ and write the whole of it to context_file
 * before releasing the lock; the constructor reads that file back. The prompt builders read the
 * same state: get_optimized_prompt joins it into one size-limited text, while get_messages_for_api
 * returns a message list. Methods ending in _locked expect the caller to hold mutex_. Reading is
 * strict: the from_json functions throw on an unexpected shape, and load_context catches and logs
 * it.
 */
#include "core/engine/context_manager.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "core/common/masked_cut.h"
#include "core/common/ids.h"
#include "core/common/json_io.h"
#include "core/common/text_utils.h"
#include "core/common/timestamps.h"
#include "core/config/app_paths.h"
#include "core/config/prompt_manager.h"
#include "core/logging/log.h"

namespace zelo::engine {

using common::from_utf8;
using common::to_utf8;
using nlohmann::ordered_json;

namespace {

std::shared_ptr<spdlog::logger> context_log() {
  static const auto logger = logging::get_logger("core.context_manager");
  return logger;
}

// The int64_t matters: a day is 86,400,000,000 microseconds, which overflows a 32-bit int.
constexpr int64_t kMicrosPerDay = int64_t{86400} * 1000000;
constexpr int kPromptFileLines = 10;

const char* const kDefaultApiSystemPrompt =
    "You are a senior software developer inside Zelo AI Agent. Provide safe, helpful, and accurate answers.";

QString built_in_context_system() {
  return QStringList{QStringLiteral("You are a senior software developer inside Zelo AI Agent."), QString(),
                     QStringLiteral("RULES:"),
                     QStringLiteral("1. Understand the current context first, then make changes"),
                     QStringLiteral("2. Preserve code consistency; avoid conflicting changes"),
                     QStringLiteral("3. Consider token limits; keep answers concise"),
                     QStringLiteral("4. Make large changes step by step"),
                     QStringLiteral("5. Always produce working code")}
      .join('\n');
}

// --- the JSON boundary ---

[[noreturn]] void bad_record(const std::string& what) { throw std::runtime_error(what); }

// Throws when the member is missing or not a string; an empty string passes. The from_json
// functions rely on this to reject a whole record instead of returning one half filled.
QString required_text_member(const ordered_json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end()) bad_record(std::string("missing field '") + key + "'");
  if (!it->is_string()) bad_record(std::string("field '") + key + "' is not a text");
  return from_utf8(it->get_ref<const std::string&>());
}

// Missing and null both mean absent, which matches the null that optional_text writes; another
// non-text type still throws.
std::optional<QString> optional_text_member(const ordered_json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) bad_record(std::string("field '") + key + "' is not a text");
  return from_utf8(it->get_ref<const std::string&>());
}

QStringList text_list_member(const ordered_json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end()) bad_record(std::string("missing field '") + key + "'");
  if (!it->is_array()) bad_record(std::string("field '") + key + "' is not a list");
  QStringList out;
  for (const auto& item : *it) {
    if (!item.is_string()) bad_record(std::string("field '") + key + "' holds a value that is not a text");
    out << from_utf8(item.get_ref<const std::string&>());
  }
  return out;
}

int64_t whole_number(const ordered_json& value, const char* key) {
  // A value written as 5.0 is refused too, because nlohmann::json parses it as a float.
  if (!value.is_number_integer()) bad_record(std::string("field '") + key + "' is not a whole number");
  return value.get<int64_t>();
}

// Refuses a record holding a key outside `allowed`.
void only_keys(const ordered_json& record, std::initializer_list<const char*> allowed) {
  // A single unknown key throws, so a field added to a to_json must also be added to the list in
  // the matching from_json, or saved records stop loading.
  for (const auto& [key, value] : record.items()) {
    const bool known =
        std::any_of(allowed.begin(), allowed.end(), [&](const char* name) { return key == name; });
    if (!known) bad_record("unexpected field '" + key + "'");
  }
}

ordered_json optional_text(const std::optional<QString>& value) {
  return value ? ordered_json(to_utf8(*value)) : ordered_json();
}

// The name after `keyword` up to the first "(" or ":", trimmed.
QString declared_name(const QString& line, qsizetype keyword_length) {
  // Cutting at "(" first drops the parameters and their colons: "def run(self, x: int):" gives
  // "run". Without parentheses the colon ends the name, so "class Foo:" gives "Foo".
  QString rest = line.mid(keyword_length);
  const qsizetype paren = rest.indexOf(QLatin1Char('('));
  if (paren >= 0) rest.truncate(paren);
  const qsizetype colon = rest.indexOf(QLatin1Char(':'));
  if (colon >= 0) rest.truncate(colon);
  return common::py_strip(rest);
}

QString indented(const QStringList& items, qsizetype limit) {
  QStringList out;
  // The limit is clamped to the list's size; an empty list gives an empty text, leaving the
  // heading in the prompt with nothing below it.
  for (qsizetype i = 0; i < std::min<qsizetype>(limit, items.size()); ++i) out << QStringLiteral("  ") + items[i];
  return out.join('\n');
}

}  // namespace

// --- records ---

ordered_json CodeContext::to_json() const {
  ordered_json lines = ordered_json::array();
  for (int64_t line : important_lines) lines.push_back(line);
  return ordered_json{{"file_path", to_utf8(file_path)}, {"content_hash", to_utf8(content_hash)},
                      {"last_modified", to_utf8(last_modified)}, {"size", size},
                      {"language", to_utf8(language)}, {"imports", common::text_list_json(imports)},
                      {"functions", common::text_list_json(functions)}, {"classes", common::text_list_json(classes)},
                      {"important_lines", std::move(lines)}};
}

// Reads back what to_json writes and throws at the first field that does not fit. The time stamp
// is taken as plain text here; clear_old_context parses it later.
CodeContext CodeContext::from_json(const ordered_json& record) {
  if (!record.is_object()) bad_record("a file summary is not an object");
  only_keys(record, {"file_path", "content_hash", "last_modified", "size", "language", "imports", "functions",
                     "classes", "important_lines"});
  CodeContext out;
  out.file_path = required_text_member(record, "file_path");
  out.content_hash = required_text_member(record, "content_hash");
  out.last_modified = required_text_member(record, "last_modified");
  if (!record.contains("size")) bad_record("missing field 'size'");
  out.size = whole_number(record["size"], "size");
  out.language = required_text_member(record, "language");
  out.imports = text_list_member(record, "imports");
  out.functions = text_list_member(record, "functions");
  out.classes = text_list_member(record, "classes");
  if (!record.contains("important_lines")) bad_record("missing field 'important_lines'");
  const ordered_json& lines = record["important_lines"];
  if (!lines.is_array()) bad_record("field 'important_lines' is not a list");
  for (const auto& line : lines) out.important_lines.push_back(whole_number(line, "important_lines"));
  return out;
}

// The record as the file keeps it: its text masked with the secrets held
// when it is written, so a key quoted in the chat, or saved after it was
// quoted, never lies in the file in the clear.
ordered_json ChatContext::to_json() const {
  return ordered_json{{"role", to_utf8(role)}, {"content", to_utf8(common::masked_whole(content))},
                      {"timestamp", to_utf8(timestamp)},
                      {"file_context", optional_text(file_context)}, {"action_type", optional_text(action_type)}};
}

// Content comes back as the file holds it, so text masked on saving stays masked in memory after a
// reload.
ChatContext ChatContext::from_json(const ordered_json& record) {
  if (!record.is_object()) bad_record("a history entry is not an object");
  only_keys(record, {"role", "content", "timestamp", "file_context", "action_type"});
  ChatContext out;
  out.role = required_text_member(record, "role");
  out.content = required_text_member(record, "content");
  out.timestamp = required_text_member(record, "timestamp");
  out.file_context = optional_text_member(record, "file_context");
  out.action_type = optional_text_member(record, "action_type");
  return out;
}

// --- the store ---

ContextManager::ContextManager(int64_t max_context_size_arg, int64_t max_history_arg,
                               std::shared_ptr<config::PromptManager> prompt_manager, const QString& context_file_arg,
                               const common::Clock& clock)
    : max_context_size(max_context_size_arg),
      max_history(max_history_arg),
      context_file(context_file_arg.isEmpty()
                       ? QDir(config::get_app_dir()).filePath(QString::fromLatin1(kContextFileName))
                       : context_file_arg),
      clock_(clock),
      prompt_manager_(prompt_manager ? std::move(prompt_manager) : std::make_shared<config::PromptManager>()) {
  // Set before loading, because load_context returns early when there is no file and may fail
  // before it reaches session_start; the new session's time then stands.
  session_start_ = now_text();
  load_context();
}

QString ContextManager::now_text() const { return from_utf8(common::iso_timestamp(clock_.system_now())); }

void ContextManager::set_prompt_manager(std::shared_ptr<config::PromptManager> prompt_manager) {
  std::lock_guard lock(mutex_);
  // Null is ignored, and the constructor makes a default manager when given none, so
  // prompt_manager_ stays set.
  if (prompt_manager) prompt_manager_ = std::move(prompt_manager);
}

std::shared_ptr<config::PromptManager> ContextManager::prompt_manager() const {
  std::lock_guard lock(mutex_);
  return prompt_manager_;
}

QString ContextManager::language_of(const QString& file_path) {
  static const std::pair<const char*, const char*> table[] = {
      {".py", "python"}, {".js", "javascript"}, {".ts", "typescript"}, {".html", "html"}, {".css", "css"},
      {".java", "java"}, {".cpp", "cpp"},       {".c", "c"},           {".go", "go"},     {".rs", "rust"},
  };
  // Lowercasing lets "Main.PY" match ".py". An extension outside the table, such as ".hpp", gives
  // "text".
  const QString suffix = common::py_lower(common::py_path_suffix(file_path));
  for (const auto& [ext, language] : table) {
    if (suffix == QLatin1String(ext)) return QString::fromLatin1(language);
  }
  return QStringLiteral("text");
}

// Works from its arguments alone, without the lock or the stored state. The hash covers the UTF-8
// form of the content, while size comes from cp_length, the measure also used for the prompt
// limit.
CodeContext ContextManager::summarize(const QString& file_path, const QString& content, const QString& last_modified) {
  CodeContext out;
  out.file_path = file_path;
  out.content_hash = from_utf8(common::md5_hex(to_utf8(content)));
  out.last_modified = last_modified;
  out.size = common::cp_length(content);
  out.language = language_of(file_path);
  // Other languages stop here with empty imports, functions, classes and important_lines; hash,
  // size and language are already filled in.
  if (out.language != QLatin1String("python")) return out;
  int64_t number = 0;
  for (const QString& raw : content.split(QLatin1Char('\n'))) {
    ++number;
    // Stripping the indentation makes methods count as functions and nested classes as classes. A
    // def or class line counts only if it holds a colon itself.
    const QString line = common::py_strip(raw);
    if (line.startsWith(QLatin1String("import ")) || line.startsWith(QLatin1String("from "))) {
      out.imports << line;
    } else if (line.startsWith(QLatin1String("def ")) && line.contains(QLatin1Char(':'))) {
      out.functions << declared_name(line, 4);
      out.important_lines.push_back(number);
    } else if (line.startsWith(QLatin1String("class ")) && line.contains(QLatin1Char(':'))) {
      out.classes << declared_name(line, 6);
      out.important_lines.push_back(number);
    }
  }
  return out;
}

CodeContext ContextManager::update_file_context(const QString& file_path, const QString& content) {
  // Parsing runs before the lock is taken, so a large file does not hold up other threads.
  CodeContext summary = summarize(file_path, content, now_text());
  std::lock_guard lock(mutex_);
  // Replacing in place keeps one entry per path and its original position, which decides whether
  // the continuation prompt's list of ten files reaches it. Paths are compared exactly as given.
  const auto it = std::find_if(code_contexts_.begin(), code_contexts_.end(),
                               [&](const auto& entry) { return entry.first == file_path; });
  if (it != code_contexts_.end()) {
    it->second = summary;
  } else {
    code_contexts_.emplace_back(file_path, summary);
  }
  // Becomes the file_context of messages added from now on, and the file get_optimized_prompt
  // describes.
  active_file_ = file_path;
  save_locked();
  return summary;
}

void ContextManager::add_chat_message(const QString& role, const QString& content,
                                      const std::optional<QString>& action_type) {
  const QString stamp = now_text();
  std::lock_guard lock(mutex_);
  chat_history_.push_back(ChatContext{role, content, stamp, active_file_, action_type});
  // A negative max_history counts as 0, which empties the history. With a limit of 50 and 51
  // entries, the erase removes the oldest one.
  const auto keep = static_cast<size_t>(std::max<int64_t>(0, max_history));
  if (chat_history_.size() > keep) chat_history_.erase(chat_history_.begin(), chat_history_.end() - keep);
  save_locked();
}

void ContextManager::add_assistant_message(const QString& content) {
  add_chat_message(QStringLiteral("assistant"), content);
}

// --- prompts ---

std::optional<QString> ContextManager::render_runtime_locked(const QString& name, bool with_empty_context) const {
  try {
    config::PromptValues values;
    if (with_empty_context) values[QStringLiteral("context")] = QString();
    const auto text = prompt_manager_ ? prompt_manager_->render_runtime_prompt(name, values) : std::nullopt;
    if (text && !text->isEmpty()) return text;
  } catch (const std::exception& e) {
    context_log()->warn("Prompt {} unavailable: {}", name, e.what());
  }
  return std::nullopt;
}

QString ContextManager::system_section_locked(bool is_continuation) const {
  if (!is_continuation) {
    return render_runtime_locked(QStringLiteral("context_system"), false).value_or(built_in_context_system());
  }
  const QString base = render_runtime_locked(QStringLiteral("continuation"), true)
                           .value_or(QStringLiteral("Kaldığın yerden devam et. Önceki konuşmayı incele ve eksik "
                                                    "kodu tamamla."));
  QStringList files;
  for (const auto& [path, context] : code_contexts_) {
    // Lists the first ten files in stored order, not the ten updated last.
    if (files.size() == kPromptFileLines) break;
    // The arg overload with several texts substitutes them in one pass, so a "%1" inside a path is
    // not taken for a placeholder.
    files << QStringLiteral("- %1 (%2, %3 chars)").arg(path, context.language, QString::number(context.size));
  }
  return base + QStringLiteral("\n\nCURRENT PROJECT FILES:\n") +
         (files.isEmpty() ? QStringLiteral("No files in context") : files.join('\n')) +
         QStringLiteral("\n\nACTIVE FILE: ") + active_file_.value_or(QStringLiteral("None")) +
         QStringLiteral("\n\nIMPORTANT: You can use READ_FILE to check file contents if you don't remember where "
                        "you left off.");
}

// Assembles the parts in a fixed order: system section, active file, recent history, request,
// instructions. The order matters to _truncate_prompt, which drops lines from the front first, so
// the system section goes before the request.
QString ContextManager::get_optimized_prompt(const QString& user_request, bool is_continuation) const {
  std::lock_guard lock(mutex_);
  QStringList parts;
  parts << system_section_locked(is_continuation);

  if (!is_continuation && active_file_) {
    const auto it = std::find_if(code_contexts_.begin(), code_contexts_.end(),
                                 [&](const auto& entry) { return entry.first == *active_file_; });
    // The active file may have no summary left, since clear_old_context removes old ones without
    // resetting active_file_; the section is then left out.
    if (it != code_contexts_.end()) {
      const CodeContext& context = it->second;
      parts << QStringLiteral("\nCURRENT FILE CONTEXT:\n- File: %1\n- Language: %2\n- Size: %3 characters\n"
                              "- Last modified: %4\n\nIMPORTS:\n")
                       .arg(context.file_path, context.language, QString::number(context.size), context.last_modified) +
                   indented(context.imports, 10) + QStringLiteral("\n\nFUNCTIONS:\n") +
                   indented(context.functions, 15) + QStringLiteral("\n\nCLASSES:\n") +
                   indented(context.classes, 10) + QStringLiteral("\n");
    }
  }

  if (!chat_history_.empty()) {
    const size_t shown = is_continuation ? 2 : 5;
    const qsizetype cut = is_continuation ? 100 : 200;
    QString history = QStringLiteral("RECENT CHAT HISTORY:\n");
    // The comparison guards the unsigned subtraction: with 7 entries and 5 shown it starts at
    // index 2, with 3 entries at 0.
    const size_t first = chat_history_.size() > shown ? chat_history_.size() - shown : 0;
    for (size_t i = first; i < chat_history_.size(); ++i) {
      const ChatContext& entry = chat_history_[i];
      // A role other than "user", a system message included, is labelled ASSISTANT.
      const QString role = entry.role == QLatin1String("user") ? QStringLiteral("USER") : QStringLiteral("ASSISTANT");
      history += role + QStringLiteral(": ") + common::masked_truncate(entry.content, cut, QStringLiteral("...")) +
                 QStringLiteral("\n");
    }
    parts << history;
  }

  parts << QStringLiteral("CURRENT REQUEST: ") + user_request;
  if (is_continuation) {
    parts << QStringLiteral(
        "Send only what is missing. Watch the token limit. Continue across responses if needed; do not force "
        "premature completion.");
  } else {
    parts << QStringList{QStringLiteral("WORK INSTRUCTIONS:"),
                         QStringLiteral("1. Understand the code based on the context"),
                         QStringLiteral("2. Validate changes"), QStringLiteral("3. Produce working code"),
                         QStringLiteral("4. Do not exceed token limits")}
                 .join('\n');
  }
  return _truncate_prompt(parts.join(QStringLiteral("\n\n")), max_context_size);
}

// Shortens in two stages. While more than 50 lines remain, five leading lines go at a time,
// stopping as soon as the rest fits; if that is not enough, characters are cut from the end. A
// prompt of 58 lines goes to 53, then 48, and enters the second stage if still too long. A prompt
// within the limit is returned unchanged.
QString ContextManager::_truncate_prompt(const QString& prompt, int64_t max_length) {
  if (common::cp_length(prompt) <= max_length) return prompt;
  // Whatever is cut below is cut from the masked prompt.
  QStringList lines = common::masked_whole(prompt).split(QLatin1Char('\n'));
  while (lines.size() > 50) {
    lines.erase(lines.begin(), lines.begin() + 5);
    const QString joined = lines.join('\n');
    if (common::cp_length(joined) <= max_length) return joined;
  }
  QString truncated = lines.join('\n');
  qsizetype length = common::cp_length(truncated);
  // Steps of 100 can land below the limit: 1050 against 900 goes to 950, then 850. The loop also
  // ends once 100 characters or fewer remain, whatever the limit.
  while (length > max_length && length > 100) {
    length -= 100;
    truncated = common::cp_left(truncated, length);
  }
  return truncated;
}

ModelMessages ContextManager::get_messages_for_api(const std::optional<QString>& system_prompt,
                                                   std::optional<int64_t> max_messages) const {
  ModelMessages out;
  out.push_back(ModelMessage::system(system_prompt.value_or(QString::fromUtf8(kDefaultApiSystemPrompt))));
  std::lock_guard lock(mutex_);
  // Missing, zero and negative limits all fall back to max_history. The system message is not
  // counted, so a limit of 10 can give 11 messages.
  const int64_t count = max_messages && *max_messages > 0 ? *max_messages : max_history;
  const size_t shown = static_cast<size_t>(std::max<int64_t>(0, count));
  const size_t first = chat_history_.size() > shown ? chat_history_.size() - shown : 0;
  for (size_t i = first; i < chat_history_.size(); ++i) {
    out.push_back(ModelMessage{chat_history_[i].role, chat_history_[i].content, {}});
  }
  return out;
}

void ContextManager::clear_old_context(int64_t days) {
  const int64_t now = common::local_civil_micros(clock_.system_now());
  const int64_t cutoff = now - days * kMicrosPerDay;
  // A stamp that cannot be parsed counts as now, so with days of zero or more its entry is kept.
  // With 7 days the cutoff lies 604,800,000,000 microseconds back, and an entry exactly on it
  // stays.
  const auto stale = [&](const QString& stamp) { return common::parse_naive_iso(stamp).value_or(now) < cutoff; };
  std::lock_guard lock(mutex_);
  std::erase_if(code_contexts_, [&](const auto& entry) { return stale(entry.second.last_modified); });
  std::erase_if(chat_history_, [&](const ChatContext& entry) { return stale(entry.timestamp); });
  save_locked();
}

// --- the file ---

ordered_json ContextManager::to_json_locked() const {
  // An ordered_json object keeps insertion order, so the files come back from a reload in the same
  // order.
  ordered_json contexts = ordered_json::object();
  for (const auto& [path, context] : code_contexts_) contexts[to_utf8(path)] = context.to_json();
  ordered_json history = ordered_json::array();
  for (const ChatContext& entry : chat_history_) history.push_back(entry.to_json());
  return ordered_json{{"code_contexts", std::move(contexts)},
                      {"chat_history", std::move(history)},
                      {"active_file", optional_text(active_file_)},
                      {"session_start", to_utf8(session_start_)}};
}

void ContextManager::save_context() {
  std::lock_guard lock(mutex_);
  save_locked();
}

// Writing while mutex_ is held keeps the writes in the same order as the changes. A failed write
// is logged and not reported to the caller; the change stays in memory.
void ContextManager::save_locked() const {
  const auto written = common::write_json_file(context_file, to_json_locked(), 2, false);
  if (!written) context_log()->error("Context kaydetme hatası: {}", written.error());
}

void ContextManager::load_context() {
  if (!QFileInfo::exists(context_file)) return;
  std::lock_guard lock(mutex_);
  try {
    // The file is read and parsed before anything is cleared, so an unreadable file leaves the
    // state in memory untouched.
    const auto read = common::read_json_object_file(context_file, common::JsonBom::Refuse);
    if (!read) throw std::runtime_error(to_utf8(read.error()));
    const ordered_json& data = *read;

    // Each part is rebuilt from scratch; a failure stops the load there and
    // leaves what came before it.
    code_contexts_.clear();
    if (const auto it = data.find("code_contexts"); it != data.end()) {
      if (!it->is_object()) bad_record("'code_contexts' is not an object");
      for (const auto& [path, record] : it->items()) code_contexts_.emplace_back(from_utf8(path), CodeContext::from_json(record));
    }
    chat_history_.clear();
    if (const auto it = data.find("chat_history"); it != data.end()) {
      if (!it->is_array()) bad_record("'chat_history' is not a list");
      for (const auto& record : *it) chat_history_.push_back(ChatContext::from_json(record));
    }
    // Missing or null means no active file. Another type throws here, after the summaries and
    // history have been taken over.
    active_file_ = optional_text_member(data, "active_file");

    const auto stamp = data.find("session_start");
    // The saved start is kept only when it parses as a time; otherwise the session counts as
    // starting now.
    const bool readable = stamp != data.end() && stamp->is_string() &&
                          common::parse_naive_iso(from_utf8(stamp->get_ref<const std::string&>())).has_value();
    session_start_ = readable ? from_utf8(stamp->get_ref<const std::string&>()) : now_text();
  } catch (const std::exception& e) {
    context_log()->error("Context yükleme hatası: {}", e.what());
  }
}

// Returns a copy made under the lock, so the caller can go through it while other threads update
// the store.
std::vector<std::pair<QString, CodeContext>> ContextManager::code_contexts() const {
  std::lock_guard lock(mutex_);
  return code_contexts_;
}

std::vector<ChatContext> ContextManager::chat_history() const {
  std::lock_guard lock(mutex_);
  return chat_history_;
}

std::optional<QString> ContextManager::active_file() const {
  std::lock_guard lock(mutex_);
  return active_file_;
}

QString ContextManager::session_start() const {
  std::lock_guard lock(mutex_);
  return session_start_;
}

}  // namespace zelo::engine
