#include "core/completion/todo_text_rules.h"

#include <QHash>
#include <QSet>
#include <algorithm>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"

namespace zelo::completion {

using common::make_regex;
using common::py_strip;

namespace {

// A marker at the start, then white space, one optional dash and white
// space after it.
#define ZELO_MARKER_TAIL R"(\s*(?:[-—–]\s*)?)"

// Bare words count only with a colon, as in "done: Build"; without one they must stand in
// brackets, parentheses or double asterisks. Ordinary text that merely begins with "done" is left
// alone.
const QRegularExpression& leading_done_re() {
  static const QRegularExpression re = make_regex(
      R"(^\s*(?:\[(?:x|X|✓|✔|✅|☑|done|DONE|tamam|TAMAM)\]|\[\s*(?:✅|✔|✓|☑)\s*\]|✅|✔|✓|☑)"
      R"(|\((?:done|DONE)\)|\*\*(?:done|DONE)\*\*|(?:DONE|done|TAMAM|tamam):))" ZELO_MARKER_TAIL);
  return re;
}

const QRegularExpression& leading_todo_re() {
  static const QRegularExpression re = make_regex(
      R"(^\s*(?:\[\s*\]|\[(?:todo|TODO|pending|PENDING|wip|WIP|bekliyor|BEKLIYOR)\])"
      R"(|\[\s*(?:⏳|⌛|🔄|⬜|▢|○)\s*\]|⏳|⌛|🔄|(?:TODO|todo|pending|PENDING|WIP|wip):))" ZELO_MARKER_TAIL);
  return re;
}

// Catches status brackets the other two patterns do not list: "[->] Build" becomes "Build", while
// "[api] Build" stays because letters are excluded.
const QRegularExpression& leading_symbol_bracket_re() {
  // PCRE2 counts code points, so an astral arrow is one of the six.
  static const QRegularExpression re = make_regex(R"(^\s*\[[^\w\]]{1,6}\])" ZELO_MARKER_TAIL);
  return re;
}
#undef ZELO_MARKER_TAIL

// Removes the leading marker `re` matches; true when it matched.
bool strip_leading(const QRegularExpression& re, QString& text) {
  const QRegularExpressionMatch m = common::re_search(re, text);
  if (!m.hasMatch()) return false;
  // The patterns are anchored at the start, so cutting up to the end of the match removes exactly
  // the marker and its tail.
  text.remove(0, m.capturedEnd(0));
  return true;
}

// The trailing done markers. Read by hand from the end: a pattern of
// repeated optional white space before an anchor backtracks quadratically
// over a long line of blanks.
const QStringList& trailing_markers() {
  static const QStringList markers{
      QStringLiteral("✅"),      QStringLiteral("✔"),      QStringLiteral("✓"),      QStringLiteral("☑"),
      QStringLiteral("🗸"),      QStringLiteral("[x]"),    QStringLiteral("[X]"),    QStringLiteral("[✓]"),
      QStringLiteral("[✔]"),    QStringLiteral("[✅]"),   QStringLiteral("[☑]"),    QStringLiteral("[done]"),
      QStringLiteral("[DONE]"), QStringLiteral("(done)"), QStringLiteral("(DONE)"), QStringLiteral("**done**"),
      QStringLiteral("**DONE**")};
  return markers;
}

qsizetype rstrip_end(const QString& text, qsizetype end) {
  while (end > 0) {
    const QChar c = text.at(end - 1);
    // The space test sees one UTF-16 unit at a time; a low surrogate is the second half of a
    // character and ends the run.
    if (c.isLowSurrogate() || !common::py_isspace(c.unicode())) break;
    --end;
  }
  return end;
}

// Strips the trailing run; true when at least one marker was removed.
bool strip_trailing_markers(QString& text) {
  // Moves only the end position and shortens the text once at the finish. "Fix nav ✅ [x]" loses
  // "[x]", then the blank, then "✅", leaving "Fix nav". After each hit the table is searched again
  // from the top, so markers may come in any order. Without a marker the text is untouched,
  // trailing blanks included.
  qsizetype end = rstrip_end(text, text.size());
  bool found = false;
  for (bool again = true; again;) {
    again = false;
    const QStringView view = QStringView(text).left(end);
    for (const QString& marker : trailing_markers()) {
      if (view.endsWith(marker)) {
        end = rstrip_end(text, end - marker.size());
        found = again = true;
        break;
      }
    }
  }
  if (found) text.truncate(end);
  return found;
}

bool starts_with_any(const QString& line, std::initializer_list<const char*> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const char* prefix) { return line.startsWith(QString::fromUtf8(prefix)); });
}

// The remainder of a task line and whether its form says done; nothing for
// a line that is not a task.
std::optional<std::pair<QString, bool>> task_form(const QString& line) {
  static const QRegularExpression leading_number = make_regex(R"(^\d+\.\s*)");
  static const QRegularExpression numbered = make_regex(R"(^\d+\.)");
  const auto rest = [&](qsizetype n) { return line.mid(n); };
  // Only the bare box forms drop a number: "[ ] 2. Add menu" gives "Add menu", while "- [ ] 2. Add
  // menu" keeps "2. Add menu".
  const auto unnumbered = [&](qsizetype n) {
    QString text = py_strip(rest(n));
    strip_leading(leading_number, text);
    return text;
  };
  // The number given to rest is the length of the prefix just matched. Box forms are tested before
  // the plain dash, whose branch would leave the brackets in the text.
  if (line.startsWith(QStringLiteral("- [ ]"))) return std::pair{rest(5), false};
  if (line.startsWith(QStringLiteral("- [x]")) || line.startsWith(QStringLiteral("- [X]"))) return std::pair{rest(5), true};
  if (line.startsWith(QStringLiteral("[ ]"))) return std::pair{unnumbered(3), false};
  if (line.startsWith(QStringLiteral("[x]")) || line.startsWith(QStringLiteral("[X]"))) return std::pair{unnumbered(3), true};
  if (line.startsWith(QLatin1Char('-')) || line.startsWith(QChar(0x2022))) return std::pair{rest(1), false};
  const QRegularExpressionMatch m = common::re_search(numbered, line);
  if (m.hasMatch()) return std::pair{rest(m.capturedEnd(0)), false};
  return std::nullopt;
}

}  // namespace

// Removes at most one leading marker but a whole run of trailing ones. A trailing done marker
// outweighs a leading open one: "[ ] Build ✅" gives "Build" and true.
std::pair<QString, bool> _strip_completion_marker(const QString& text) {
  if (text.isEmpty()) return {text, false};
  QString out = text;
  bool done = strip_leading(leading_done_re(), out);
  // The symbol pattern comes last because it would also match "[✅]" and lose the done state.
  if (!done && !strip_leading(leading_todo_re(), out)) strip_leading(leading_symbol_bracket_re(), out);
  if (strip_trailing_markers(out)) done = true;
  return {py_strip(out), done};
}

bool ParsedTodoList::any_done() const {
  return std::any_of(tasks.begin(), tasks.end(), [](const TodoTaskEntry& t) { return t.completed; });
}

// Lines that fit no form are ignored, and a later title replaces an earlier one. A task is done if
// either its box or a marker in its text says so.
ParsedTodoList _parse_todo_content_to_title_and_tasks(const QString& content, const TodoParseContext& context) {
  ParsedTodoList out;
  for (const QString& raw : content.split(QLatin1Char('\n'))) {
    const QString line = py_strip(raw);
    if (line.isEmpty()) continue;
    if (line.startsWith(QStringLiteral("## "))) {
      out.title = py_strip(line.mid(3));
      continue;
    }
    if (line.startsWith(QStringLiteral("# "))) {
      out.title = py_strip(line.mid(2));
      continue;
    }
    // A bulleted or boxed line may contain a colon and still be a task. Other lines with a colon
    // are not tasks: "Plan: build the page" sets the title to "Plan", and a head of 50 or more
    // code points is dropped without changing the title.
    if (line.contains(QLatin1Char(':')) && !starts_with_any(line, {"-", "•", "[ ]", "[x]", "[X]"})) {
      const QString head = py_strip(line.left(line.indexOf(QLatin1Char(':'))));
      if (common::cp_length(head) < 50) out.title = head;
      continue;
    }
    const auto form = task_form(line);
    if (!form) continue;
    const QString remainder = py_strip(form->first);
    if (remainder.isEmpty()) continue;
    const auto [clean, marked_done] = _strip_completion_marker(remainder);
    if (clean.isEmpty()) continue;
    out.tasks.push_back(TodoTaskEntry{clean, form->second || marked_done});
  }
  if (out.tasks.empty()) return out;
  // The cut comes before the all-done test, so that test sees only the tasks that are kept;
  // capped_from remembers the full count.
  if (static_cast<int>(out.tasks.size()) > kMaxTodoTasks && !context.unblocked_mode) {
    out.capped_from = static_cast<int>(out.tasks.size());
    out.tasks.resize(kMaxTodoTasks);
  }
  const bool all_done =
      std::all_of(out.tasks.begin(), out.tasks.end(), [](const TodoTaskEntry& t) { return t.completed; });
  // A first list of two or more tasks that arrives entirely finished is reopened and flagged as
  // downgraded. A single task, an existing list or a system follow-up keeps its marks.
  if (out.tasks.size() > 1 && all_done && !context.current_list_has_items && !context.system_followup_active) {
    for (TodoTaskEntry& task : out.tasks) task.completed = false;
    out.downgraded = true;
  }
  return out;
}

QString todo_task_cap_warning(int task_count) {
  return QStringLiteral("⚠️ Warning: TODO_LIST has %1 tasks (max 15). AI should keep TODO_LIST focused.").arg(task_count);
}

QString _normalize_todo_task_key(const QString& text) {
  return common::py_casefold(common::py_split_whitespace(text).join(QLatin1Char(' ')));
}

// Only adds done marks, never removes one, and keeps the order of the new tasks. If either list is
// empty, or too few tasks match, the trimmed entries come back with their own flags.
std::vector<TodoTaskEntry> _merge_preserved_todo_completion_state(const std::vector<TodoTaskEntry>& tasks,
                                                                  const std::vector<tracking::TodoItem>& existing,
                                                                  bool system_followup_active) {
  std::vector<TodoTaskEntry> entries;
  entries.reserve(tasks.size());
  for (const TodoTaskEntry& task : tasks) {
    const QString content = py_strip(task.content);
    if (!content.isEmpty()) entries.push_back(TodoTaskEntry{content, task.completed});
  }
  if (entries.empty() || existing.empty()) return entries;

  QSet<QString> existing_keys;
  qsizetype existing_key_count = 0;
  // Counted per key because tasks may repeat: if one of two old "Test" items was done, only the
  // first open "Test" in the new list becomes done.
  QHash<QString, int> done_by_key;
  for (const tracking::TodoItem& item : existing) {
    const QString key = _normalize_todo_task_key(item.content);
    if (key.isEmpty()) continue;
    existing_keys.insert(key);
    ++existing_key_count;
    if (item.completed) done_by_key[key] += 1;
  }
  std::vector<QString> keys;
  keys.reserve(entries.size());
  qsizetype overlap = 0;
  for (const TodoTaskEntry& entry : entries) {
    keys.push_back(_normalize_todo_task_key(entry.content));
    if (existing_keys.contains(keys.back())) ++overlap;
  }
  // Half of the shorter list, rounded down, but at least 1. With 5 new and 8 old tasks, 2 must
  // match before the lists count as related; in a system follow-up a single match is enough.
  const qsizetype threshold = std::max<qsizetype>(1, std::min<qsizetype>(keys.size(), existing_key_count) / 2);
  if (overlap <= 0 || (!system_followup_active && overlap < threshold)) return entries;

  for (size_t i = 0; i < entries.size(); ++i) {
    // An entry that is already done does not use up a count, which stays available for a later
    // open entry with the same key.
    if (entries[i].completed) continue;
    auto it = done_by_key.find(keys[i]);
    if (it == done_by_key.end() || it.value() <= 0) continue;
    entries[i].completed = true;
    --it.value();
  }
  return entries;
}

// Shows at most three texts; a fourth or later one is replaced by ", ...".
QString todo_tasks_preview(const QStringList& texts) {
  QString preview = texts.mid(0, 3).join(QStringLiteral(", "));
  if (texts.size() > 3) preview += QStringLiteral(", ...");
  return preview;
}

}  // namespace zelo::completion
