#include "core/assist/autocomplete/ai_completion_engine.h"

#include <QSet>
#include <algorithm>
#include <functional>
#include <string_view>

#include "core/assist/autocomplete/completion_words.h"
#include "core/common/held_secrets.h"
#include "core/common/masked_cut.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/config/adaptive_access.h"
#include "core/protocol/engine_reply_texts.h"
#include "core/assist/autocomplete/completion_log.h"
#include "core/logging/log.h"
#include "core/logging/qstring_format.h"

namespace zelo::assist::autocomplete {

namespace {


using Snippets = std::vector<std::pair<QString, QString>>;

const Snippets* snippets_for(const QString& language) {
  static const Snippets python{
      {QStringLiteral("def"), QStringLiteral("def function_name():\n    pass")},
      {QStringLiteral("class"), QStringLiteral("class ClassName:\n    def __init__(self):\n        pass")},
      {QStringLiteral("if"), QStringLiteral("if condition:\n    pass")},
      {QStringLiteral("for"), QStringLiteral("for item in iterable:\n    pass")},
      {QStringLiteral("while"), QStringLiteral("while condition:\n    pass")},
      {QStringLiteral("try"), QStringLiteral("try:\n    pass\nexcept Exception as e:\n    pass")},
  };
  static const Snippets javascript{
      {QStringLiteral("function"), QStringLiteral("function functionName() {\n    \n}")},
      {QStringLiteral("arrow"), QStringLiteral("const functionName = () => {\n    \n}")},
      {QStringLiteral("class"), QStringLiteral("class ClassName {\n    constructor() {\n        \n    }\n}")},
      {QStringLiteral("if"), QStringLiteral("if (condition) {\n    \n}")},
      {QStringLiteral("for"), QStringLiteral("for (let i = 0; i < array.length; i++) {\n    \n}")},
  };
  if (language == QLatin1String("python")) return &python;
  if (language == QLatin1String("javascript")) return &javascript;
  return nullptr;
}

struct NamePatterns {
  QRegularExpression function_definition;
  QRegularExpression class_definition;
  QRegularExpression variable;
};

const NamePatterns* name_patterns_for(const QString& language) {
  static const NamePatterns python{common::make_regex(R"(def\s+(\w+)\s*\()"),
                                   common::make_regex(R"(class\s+(\w+)\s*[:\(])"),
                                   common::make_regex(R"((\w+)\s*=)")};
  static const NamePatterns javascript{common::make_regex(R"(function\s+(\w+)\s*\(|const\s+(\w+)\s*=\s*\()"),
                                       common::make_regex(R"(class\s+(\w+)\s*[{])"),
                                       common::make_regex(R"((?:const|let|var)\s+(\w+)\s*=)")};
  if (language == QLatin1String("python")) return &python;
  if (language == QLatin1String("javascript")) return &javascript;
  return nullptr;
}

// The cursor as both counts: its code-point offset, clamped to the text, and
// the UTF-16 index it stands at. Found once per request: each costs a pass
// over the whole text, and the window and the word are then found from the
// index by walking only their own length.
struct Place {
  int64_t cursor = 0;
  qsizetype at = 0;
};

Place place_of(const QString& code, int64_t cursor_pos) {
  const int64_t cursor = std::clamp<int64_t>(cursor_pos, 0, common::cp_length(code));
  return {cursor, common::cp_index_to_utf16(code, cursor)};
}

// The UTF-16 index `count` code points before `at` (a surrogate pair is one
// code point, a lone surrogate one too), or the text's start.
qsizetype back_by(const QString& code, qsizetype at, int count) {
  for (; count > 0 && at > 0; --count) {
    at -= (at >= 2 && code.at(at - 1).isLowSurrogate() && code.at(at - 2).isHighSurrogate()) ? 2 : 1;
  }
  return at;
}

// The UTF-16 index `count` code points after `at`, or the text's end.
qsizetype forward_by(const QString& code, qsizetype at, int count) {
  const qsizetype size = code.size();
  for (; count > 0 && at < size; --count) {
    at += (at + 1 < size && code.at(at).isHighSurrogate() && code.at(at + 1).isLowSurrogate()) ? 2 : 1;
  }
  return at;
}

QString window_at(const QString& code, const Place& place) {
  const qsizetype start = back_by(code, place.at, 500);
  return code.mid(start, forward_by(code, place.at, 200) - start);
}

QString word_at(const QString& code, const Place& place) {
  const qsizetype start = word_start_before(code, place.at);
  return code.mid(start, word_end_after(code, place.at) - start);
}

CompletionItem name_item(const QString& kind, const QString& name) {
  if (kind == QLatin1String("function")) {
    return {name, QStringLiteral("🔧 %1()").arg(name), kind, 8, QStringLiteral("Function: ") + name, QString()};
  }
  if (kind == QLatin1String("class")) {
    return {name, QStringLiteral("🏗️ ") + name, kind, 7, QStringLiteral("Class: ") + name, QString()};
  }
  return {name, QStringLiteral("📦 ") + name, kind, 6, QStringLiteral("Variable: ") + name, QString()};
}

// A model's suggestion: the row and the text show it masked; what accepting
// it inserts is the model's own text, set only where the mask changed it.
CompletionItem model_item(const QString& shown, const QString& written) {
  return {shown, QStringLiteral("🤖 ") + shown, QStringLiteral("ai_suggestion"), 10,
          QStringLiteral("AI-powered suggestion"), written == shown ? QString() : written};
}

// The suggestions of a reply: its first five lines (blank ones count), each
// stripped, without blank ones and the word itself. The lines are cut from
// the model's text, and the same places are taken from the masked one
// (which is as long), so a row never shows a part of a secret the mask
// knew whole. A reply whose two forms differ in length offers its masked
// lines alone.
std::vector<CompletionItem> reply_items(const CompletionReply& reply, const QString& word) {
  const QString& written = reply.shown.size() == reply.written.size() ? reply.written : reply.shown;
  const auto space = [&](qsizetype i) { return common::py_isspace(written.at(i).unicode()); };
  const auto strip = [&](qsizetype& from, qsizetype& to) {
    while (from < to && space(from)) ++from;
    while (to > from && space(to - 1)) --to;
  };
  qsizetype from = 0, to = written.size();
  strip(from, to);
  std::vector<CompletionItem> items;
  for (int line = 0; line < 5 && from <= to; ++line) {
    qsizetype end = written.indexOf(QLatin1Char('\n'), from);
    if (end < 0 || end > to) end = to;
    qsizetype a = from, b = end;
    strip(a, b);
    const QString text = written.mid(a, b - a);
    if (!text.isEmpty() && text != word) items.push_back(model_item(reply.shown.mid(a, b - a), text));
    from = end + 1;
  }
  return items;
}

size_t text_hash(const QString& code) {
  return std::hash<std::u16string_view>{}(
      std::u16string_view(reinterpret_cast<const char16_t*>(code.utf16()), static_cast<size_t>(code.size())));
}

}  // namespace

AICompletionEngine::AICompletionEngine(std::shared_ptr<CompletionChat> chat, std::optional<int> max_cache_size)
    : chat_(std::move(chat)),
      max_cache_size_(max_cache_size ? *max_cache_size
                                     : static_cast<int>(config::adaptive_int_or("completion_cache_size",
                                                                                kDefaultCacheSize))) {}

QString AICompletionEngine::detect_language(const QString& code, const QString& file_path) {
  if (!file_path.isEmpty()) {
    const qsizetype dot = file_path.lastIndexOf(QLatin1Char('.'));
    const QString extension = common::py_lower(dot < 0 ? file_path : file_path.mid(dot + 1));
    static const std::vector<std::pair<QStringList, const char*>> by_extension{
        {{"py", "python"}, "python"},
        {{"js", "javascript", "jsx", "ts", "tsx"}, "javascript"},
        {{"html", "htm"}, "html"},
        {{"css", "scss", "sass", "less"}, "css"},
    };
    for (const auto& [extensions, language] : by_extension) {
      if (extensions.contains(extension)) return QString::fromLatin1(language);
    }
  }
  if (code.contains(QLatin1String("def ")) && code.contains(QLatin1String("import "))) return QStringLiteral("python");
  if (code.contains(QLatin1String("function ")) || code.contains(QLatin1String("const ")) ||
      code.contains(QLatin1String("let "))) {
    return QStringLiteral("javascript");
  }
  if (code.contains(QLatin1Char('<')) && code.contains(QLatin1Char('>'))) return QStringLiteral("html");
  if (code.contains(QLatin1Char('{')) && code.contains(QLatin1Char(':'))) return QStringLiteral("css");
  return QStringLiteral("python");
}

QString AICompletionEngine::get_context(const QString& code, int64_t cursor_pos) {
  return window_at(code, place_of(code, cursor_pos));
}

QString AICompletionEngine::extract_current_word(const QString& code, int64_t cursor_pos) {
  return word_at(code, place_of(code, cursor_pos));
}

namespace {

std::vector<CompletionItem> name_items(const QString& context, const QString& word, const QString& language) {
  const NamePatterns* patterns = name_patterns_for(language);
  if (!patterns) return {};
  const QString window = common::replace_lone_surrogates(context);
  std::vector<CompletionItem> out;
  const std::pair<const QRegularExpression*, const char*> kinds[] = {
      {&patterns->function_definition, "function"},
      {&patterns->class_definition, "class"},
      {&patterns->variable, "variable"},
  };
  for (const auto& [re, kind] : kinds) {
    for (const QRegularExpressionMatch& m : common::re_find_all(*re, window, u"the editor text").matches) {
      // The name is whichever group took part in the match.
      QString name;
      for (int g = 1; g <= re->captureCount() && name.isEmpty(); ++g) name = m.captured(g);
      if (name.startsWith(word)) out.push_back(name_item(QString::fromLatin1(kind), name));
    }
  }
  return out;
}

std::vector<CompletionItem> snippet_items(const QString& word, const QString& language) {
  const Snippets* snippets = snippets_for(language);
  if (!snippets) return {};
  std::vector<CompletionItem> out;
  for (const auto& [trigger, body] : *snippets) {
    if (!trigger.startsWith(word)) continue;
    out.push_back({trigger, QStringLiteral("📝 ") + trigger, QStringLiteral("snippet"), 9,
                   QStringLiteral("Snippet: ") + trigger, body});
  }
  return out;
}

}  // namespace

std::vector<CompletionItem> AICompletionEngine::get_pattern_based_completions(const QString& code,
                                                                              int64_t cursor_pos,
                                                                              const QString& language) const {
  const Place place = place_of(code, cursor_pos);
  return name_items(window_at(code, place), word_at(code, place), language);
}

std::vector<CompletionItem> AICompletionEngine::get_snippet_completions(const QString& code, int64_t cursor_pos,
                                                                        const QString& language) const {
  return snippet_items(extract_current_word(code, cursor_pos), language);
}

// Rows are kept as they were shown: a secret held only since then is
// masked in them now, and accepting such a row still inserts what the
// model wrote.
std::vector<CompletionItem> AICompletionEngine::masked_again(std::vector<CompletionItem> items) {
  const std::shared_ptr<const common::SecretMask> mask = common::held_secret_mask();
  if (mask->empty()) return items;
  for (CompletionItem& item : items) {
    const QString shown = mask->apply(item.text);
    if (shown != item.text) {
      if (item.insert_text.isEmpty()) item.insert_text = item.text;
      item.text = shown;
    }
    item.display_text = mask->apply(item.display_text);
  }
  return items;
}

std::vector<CompletionItem> AICompletionEngine::get_ai_completion(const QString& code, int64_t cursor_pos,
                                                                  const QString& language,
                                                                  const common::StopEvent* stop) {
  const CacheKey key{language, cursor_pos, text_hash(code)};
  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) return masked_again(it->second);
  }

  const Place place = place_of(code, cursor_pos);
  // The window and the word are cut from the code with every held secret
  // masked in it: a key the window's edge or a word's boundary runs through
  // would leave as a part the request's own mask no longer knows. Masking
  // keeps the length, so the place stands.
  const QString masked = common::masked_whole(code);
  const QString context = common::replace_lone_surrogates(window_at(masked, place));
  const QString word = word_at(code, place);
  const QString prompt = QStringLiteral(
                             "Complete this %1 code. Only provide the completion, no explanation.\n\n"
                             "Context:\n%2\n\nCurrent word: %3\n\nProvide 3-5 possible completions:")
                             .arg(language, context, word_at(masked, place));
  const common::StopEvent never;
  std::optional<CompletionReply> reply;
  try {
    reply = chat_->ask(prompt, stop ? *stop : never);
  } catch (const std::exception& e) {
    completion_log()->debug("AI completion error: {}", e.what());
    return {};
  }
  // Stopped, or the engine's own text in place of an answer: nothing to
  // offer and nothing to keep, so the next request asks again.
  if (!reply || protocol::is_engine_reply_text(reply->shown)) return {};

  std::vector<CompletionItem> items = reply_items(*reply, word);
  if (max_cache_size_ > 0) {
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) {
      it->second = items;
    } else {
      while (cache_.size() >= static_cast<size_t>(max_cache_size_) && !cache_order_.empty()) {
        cache_.erase(cache_order_.front());
        cache_order_.pop_front();
      }
      cache_.emplace(key, items);
      cache_order_.push_back(key);
    }
  }
  return items;
}

std::vector<CompletionItem> AICompletionEngine::get_completions(const QString& code, int64_t cursor_pos,
                                                                const QString& file_path,
                                                                const common::StopEvent* stop) {
  const QString language = detect_language(code, file_path);
  const Place place = place_of(code, cursor_pos);
  const QString word = word_at(code, place);
  std::vector<CompletionItem> all = name_items(window_at(code, place), word, language);
  for (CompletionItem& item : snippet_items(word, language)) all.push_back(std::move(item));
  try {
    for (CompletionItem& item : get_ai_completion(code, cursor_pos, language, stop)) all.push_back(std::move(item));
  } catch (const std::exception& e) {
    completion_log()->debug("AI completion failed: {}", e.what());
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const CompletionItem& a, const CompletionItem& b) { return a.priority > b.priority; });
  std::vector<CompletionItem> out;
  QSet<QString> seen;
  for (CompletionItem& item : all) {
    if (seen.contains(item.text)) continue;
    seen.insert(item.text);
    out.push_back(std::move(item));
    if (out.size() == kMaxItems) break;
  }
  return out;
}

void AICompletionEngine::clear_cache() {
  std::lock_guard lock(cache_mutex_);
  cache_.clear();
  cache_order_.clear();
}

size_t AICompletionEngine::cache_entries() const {
  std::lock_guard lock(cache_mutex_);
  return cache_.size();
}

}  // namespace zelo::assist::autocomplete
