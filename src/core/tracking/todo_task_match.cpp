#include "core/tracking/todo_task_match.h"

#include "core/common/regex_factory.h"
#include "core/common/sequence_matcher.h"
#include "core/common/text_utils.h"

namespace zelo::tracking {

namespace {

QString lowered_trimmed(const QString& text) { return common::py_strip(common::py_lower(text)); }

// The item at a valid 1-based index when it is in the wanted state.
const TodoItem* item_by_index(const std::vector<TodoItem>& items, std::optional<int> index, bool want_completed) {
  // An index out of range, such as the 0 that parse_todo_index gives for unreadable text, yields
  // null here, and the callers go on to match by text.
  if (!index || *index < 1 || static_cast<size_t>(*index) > items.size()) return nullptr;
  const TodoItem& item = items[static_cast<size_t>(*index - 1)];
  // An item in the other state also gives null, so a wrong index does not end the search.
  return item.completed == want_completed ? &item : nullptr;
}

// An empty string is contained in every string, so both callers rule out empty text and empty
// content first.
bool either_contains(const QString& a, const QString& b) { return a.contains(b) || b.contains(a); }

}  // namespace

QSet<QString> extract_todo_task_filenames(const QString& text) {
  static const QRegularExpression re = common::make_regex(
      R"(\b[a-z0-9_.\-/]+\.(?:html|htm|css|scss|sass|less|styl|stylus|js|mjs|cjs|jsx|ts|tsx|vue|svelte|py|pyi|ipynb|)"
      R"(php|phtml|json|jsonc|xml|yml|yaml|toml|ini|cfg|conf|config|env|md|markdown|txt|rst|sh|bat|cmd|ps1|sql|)"
      R"(sqlite|db|sqlite3|csv|tsv|rb|go|rs|java|c|cpp|h|hpp|cs|swift|kt|scala|dart|lua|pl|r|svg|png|jpg|jpeg|)"
      R"(gif|webp|ico|dockerfile|gitignore|gitattributes|lock)\b)");
  QSet<QString> names;
  if (text.isEmpty()) return names;
  // The pattern is written in lower case, hence the lowering. "Edit src/App.py" gives "src/app.py"
  // and "app.py", so a mention with folders and one without still share a name.
  for (const QString& match : common::re_findall(re, common::py_lower(text))) {
    names.insert(match);
    QString normalised = match;
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    names.insert(normalised.mid(normalised.lastIndexOf(QLatin1Char('/')) + 1));
  }
  return names;
}

int parse_todo_index(const QString& index_text) {
  bool ok = false;
  const int value = common::py_strip(index_text).toInt(&ok);
  return ok ? value : 0;
}

const TodoItem* find_incomplete_todo_task_match(const std::vector<TodoItem>& items, const QString& text,
                                                std::optional<int> index) {
  if (const TodoItem* by_index = item_by_index(items, index, false)) return by_index;
  const QString wanted = lowered_trimmed(text);
  if (wanted.isEmpty()) return nullptr;
  const QSet<QString> wanted_files = extract_todo_task_filenames(wanted);

  const TodoItem* best = nullptr;
  double best_score = 0.0;
  for (const TodoItem& item : items) {
    if (item.completed) continue;
    const QString content = lowered_trimmed(item.content);
    if (content.isEmpty()) continue;
    if (!wanted_files.isEmpty()) {
      const QSet<QString> item_files = extract_todo_task_filenames(content);
      if (item_files.isEmpty() || !item_files.intersects(wanted_files)) continue;
      // Equal sets end the search at once. A partial overlap, such as {src/app.py, app.py} against
      // {app.py}, scores 0.98 and waits in case a later item matches exactly; the strict
      // comparison keeps the first such item.
      if (item_files == wanted_files) return &item;
      if (0.98 > best_score) {
        best = &item;
        best_score = 0.98;
      }
      continue;
    }
    if (either_contains(content, wanted)) return &item;
    const double ratio = common::similarity_ratio(wanted, content);
    // The score must be above 0.4, and a tie keeps the earlier item.
    if (ratio > best_score && ratio > 0.4) {
      best = &item;
      best_score = ratio;
    }
  }
  return best;
}

const TodoItem* find_completed_todo_task_match(const std::vector<TodoItem>& items, const QString& text,
                                               std::optional<int> index) {
  if (const TodoItem* by_index = item_by_index(items, index, true)) return by_index;
  const QString wanted = lowered_trimmed(text);
  if (wanted.isEmpty()) return nullptr;
  const QSet<QString> wanted_files = extract_todo_task_filenames(wanted);
  for (const TodoItem& item : items) {
    if (!item.completed) continue;
    const QString content = lowered_trimmed(item.content);
    if (content.isEmpty()) continue;
    // One shared file name is enough here, and the first completed item in list order wins.
    const bool matches = wanted_files.isEmpty() ? either_contains(content, wanted)
                                                : extract_todo_task_filenames(content).intersects(wanted_files);
    if (matches) return &item;
  }
  return nullptr;
}

}  // namespace zelo::tracking
