/*
 * Checks how a free text is matched to one to-do item, and the JSON form of such an item. A usable
 * 1-based index decides first, then the file names in the text, then its wording. The search for
 * open items finally accepts wording that is merely similar, while the search for completed items
 * stops at containment. Both searches return a pointer into the vector they were given, or null,
 * so that vector must stay alive and unchanged while the result is in use.
 */
#include "core/tracking/todo_task_match.h"

#include <gtest/gtest.h>

using namespace zelo::tracking;

namespace {

std::vector<TodoItem> items_of(std::initializer_list<std::pair<const char*, bool>> entries) {
  std::vector<TodoItem> items;
  int n = 0;
  for (const auto& [content, completed] : entries) {
    // Both time stamps stay empty, even for completed items, so the searches have to go by the
    // completed flag.
    items.push_back(TodoItem{QString("todo_%1").arg(n++), QString::fromUtf8(content), completed, {}, {}});
  }
  return items;
}

// Position of the answered item, or -1.
int position(const std::vector<TodoItem>& items, const TodoItem* found) {
  // Subtracting pointers is defined only within one array, so `items` must be the same vector that
  // was searched, not a copy.
  return found ? static_cast<int>(found - items.data()) : -1;
}

}  // namespace

TEST(TodoTaskFilenames, FolderPrefixesAndBaseNames) {
  // A path gives two lower-cased names, one with its folder and one without, so it can match a
  // task that mentions only the base name. "Dockerfile" and ".gitignore" give none. The extensions
  // differ from those of the task tracker: "main.cpp" counts as a file name here but not there.
  struct Case {
    QString text;
    QSet<QString> names;
  } cases[] = {
      {"Update src/App.tsx", {"src/app.tsx", "app.tsx"}},
      {"Created css/style.css", {"css/style.css", "style.css"}},
      {"Dockerfile: .gitignore and package-lock.json, db.sqlite3", {"package-lock.json", "db.sqlite3"}},
      {"main.cpp ve README.md", {"main.cpp", "readme.md"}},
      {"page.htmlx and notes", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_todo_task_filenames(c.text), c.names) << c.text.toStdString();
}

TEST(TodoTaskMatch, IndexWinsWhenItPointsToAnItemInTheWantedState) {
  auto items = items_of({{"Create index.html", false}, {"Create style.css", false}});
  // The index beats the file name.
  EXPECT_EQ(position(items, find_incomplete_todo_task_match(items, "style.css hazır", 1)), 0);

  items[0].completed = true;
  // Index 1 points to a completed item: the open search falls through to the
  // text, and index.html is named only by the completed item.
  EXPECT_EQ(find_incomplete_todo_task_match(items, "index.html tamam", 1), nullptr);
  EXPECT_EQ(position(items, find_completed_todo_task_match(items, "index.html tamam", 1)), 0);

  // Unusable indexes are ignored.
  EXPECT_EQ(parse_todo_index("abc"), 0);
  // Positions start at 1, so 0 can stand for "no usable index". The values 0, 5 and -1 below all
  // leave the decision to the text, which finds "style.css" at position 1.
  EXPECT_EQ(parse_todo_index(" 2 "), 2);
  EXPECT_EQ(position(items, find_incomplete_todo_task_match(items, "style.css", parse_todo_index("abc"))), 1);
  EXPECT_EQ(position(items, find_incomplete_todo_task_match(items, "style.css", 5)), 1);
  EXPECT_EQ(position(items, find_incomplete_todo_task_match(items, "style.css", -1)), 1);
}

TEST(TodoTaskMatch, OpenItemByFileNamesOrWording) {
  // The similarity limit is strict: "abfgh" shares 2 characters with "abcde", and 4 / 10 = 0.4 is
  // not enough, whereas "abcxy" reaches 6 / 10 = 0.6. The tracker's own limit of 0.6 does include
  // the exact value. For files, "css/style.css" and its base name form a set of two, so an item
  // naming only "style.css" shares a file without being equal, and a later item with the equal set
  // beats it.
  struct Case {
    std::vector<TodoItem> items;
    QString text;
    int expected;
  } cases[] = {
      // Shared base name, different sets: 0.98.
      {items_of({{"Write style.css", false}}), "Created css/style.css", 0},
      // The first with the best score wins; an equal set answers at once.
      {items_of({{"index.html ve style.css", false}, {"Write style.css", false}, {"css/style.css", false}}),
       "Created css/style.css", 2},
      {items_of({{"index.html ve style.css", false}, {"Write style.css", false}}), "style.css bitti", 1},
      {items_of({{"index.html ve style.css", false}, {"Write app.js", false}}), "style.css bitti", 0},
      // A file named by no open item: nothing, however close the wording.
      {items_of({{"Write style.css", false}}), "Write style.scss", -1},
      {items_of({{"Write style", false}}), "Write style.css", -1},
      // Containment answers at once.
      {items_of({{"Giriş sayfası", false}, {"Login sayfası ve form", false}}), "login sayfası", 1},
      // Otherwise the best ratio above 0.4.
      {items_of({{"Header tasarımı", false}}), "footer düzenlemesi", -1},  // 0.24
      {items_of({{"abfgh", false}}), "abcde", -1},                          // exactly 0.4
      {items_of({{"abfgh", false}, {"abcxy", false}}), "abcde", 1},         // 0.4, then 0.6
      // Completed and empty items are skipped.
      {items_of({{"login sayfası", true}, {"   ", false}, {"login sayfası", false}}), "Login Sayfası", 2},
      {items_of({{"Anything", false}}), "   ", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(position(c.items, find_incomplete_todo_task_match(c.items, c.text)), c.expected)
        << c.text.toStdString();
  }
}

TEST(TodoTaskMatch, CompletedItemOnlyByFileOrContainment) {
  // Containment works in both directions: the text may be part of the item, or the item, like
  // "login", part of the text. "abcxy" scores 0.6 against "abcde" and would be found by the open
  // search, but not here.
  struct Case {
    std::vector<TodoItem> items;
    QString text;
    int expected;
  } cases[] = {
      {items_of({{"Write style.css", true}}), "Created css/style.css", 0},
      {items_of({{"Write style.css", false}}), "style.css", -1},  // never an open item
      {items_of({{"Login sayfası ve form", true}}), "login sayfası", 0},
      {items_of({{"login", true}}), "Login sayfası tamamlandı", 0},
      {items_of({{"abcxy", true}}), "abcde", -1},  // similarity is never used here
      {items_of({{"Write app.js", true}, {"Write style.css", true}}), "style.css", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(position(c.items, find_completed_todo_task_match(c.items, c.text)), c.expected)
        << c.text.toStdString();
  }
}

TEST(TodoItemRecord, JsonRoundTripAndMissingKeys) {
  const TodoItem item{"task_0", "Çalışan form", true, "2026-01-01T10:00:00", QString("2026-01-01T10:05:00.250000")};
  const auto json = todo_item_to_json(item);
  // The exact text fixes the order of the keys and shows that letters outside ASCII are written as
  // they are, not as escapes.
  EXPECT_EQ(json.dump(), R"({"id":"task_0","content":"Çalışan form","completed":true,)"
                         R"("created_at":"2026-01-01T10:00:00","completed_at":"2026-01-01T10:05:00.250000"})");
  EXPECT_EQ(todo_item_from_json(json), item);

  // Values of the wrong type are treated as missing and not converted: the number 5 does not
  // become "5", and "yes" does not become true.
  const TodoItem sparse = todo_item_from_json(nlohmann::ordered_json{{"content", 5}, {"completed", "yes"}});
  EXPECT_EQ(sparse.content, QString());
  EXPECT_FALSE(sparse.completed);
  EXPECT_FALSE(sparse.completed_at.has_value());
  // Input that is not an object gives a default item and must not throw.
  EXPECT_EQ(todo_item_from_json(nlohmann::ordered_json::array()), TodoItem{});
}
