// The engine's context store and its file ai_context.json.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/common/held_secrets.h"
#include "core/common/ids.h"
#include "core/common/json_io.h"
#include "core/common/timestamps.h"
#include "core/config/prompt_manager.h"
#include "core/engine/context_manager.h"
#include "support/fake_clock.h"
#include "support/named_log_capture.h"
#include "support/temp_dir.h"
#include "support/qt_text.h"

using namespace zelo;
using namespace std::chrono_literals;
using engine::ChatContext;
using engine::CodeContext;
using engine::ContextManager;
using nlohmann::ordered_json;

namespace {

using zelo::test::u;

// Each test gets a fresh folder and clock, because gtest builds a new fixture object per test.
// Stores made within one test share the same file path and clock, so a second make_store() plays
// the part of a later session that loads what the first one saved.
class ContextStoreTest : public ::testing::Test {
 protected:
  // Construction also loads the file, so a test must write ai_context.json, and start any log
  // capture, before it calls this. The 20 is the number of chat entries kept.
  std::unique_ptr<ContextManager> make_store(int64_t max_context_size = 30000) {
    return std::make_unique<ContextManager>(max_context_size, 20, prompts(), file(), clock);
  }
  // Prompts from the built-ins only.
  std::shared_ptr<config::PromptManager> prompts() {
    // Every call builds a separate manager. A test that changes a prompt must keep the returned
    // pointer and pass it to the store itself, since make_store() would ask for a new one.
    return std::make_shared<config::PromptManager>(dir.file("prompt_overrides.json"), false,
                                                   dir.file("prompt_config.json"));
  }
  QString file() const { return dir.file("ai_context.json"); }
  // Read from the fake clock at the moment of the call, so it matches a stored time only if the
  // clock has not been advanced since that time was recorded.
  QString now_text() const { return QString::fromStdString(common::iso_timestamp(clock.system_now())); }

  test::TempDir dir;
  test::FakeClock clock;
};

// A stored summary as the file holds it.
ordered_json summary_record(const std::string& path) {
  // The hash and size belong to no real source text; loading accepts them as they are. Tests break
  // one field of this record at a time, so the rest has to stay loadable. A braced list with a
  // single value, such as {"f"}, becomes a JSON array.
  return ordered_json{{"file_path", path},      {"content_hash", "h"},           {"last_modified", "2026-01-01T00:00:00"},
                      {"size", 3},              {"language", "python"},          {"imports", ordered_json::array()},
                      {"functions", {"f"}},     {"classes", ordered_json::array()}, {"important_lines", {1}}};
}

// The two null fields are the optional ones: null is a valid value for them and loads without an
// error, whereas leaving out the timestamp makes the load fail.
ordered_json entry_record(const std::string& content) {
  return ordered_json{{"role", "user"},
                      {"content", content},
                      {"timestamp", "2026-01-01T00:00:00"},
                      {"file_context", nullptr},
                      {"action_type", nullptr}};
}

}  // namespace

TEST_F(ContextStoreTest, NoFileGivesAnEmptyStoreStartedNow) {
  auto store = make_store();
  EXPECT_TRUE(store->code_contexts().empty());
  EXPECT_TRUE(store->chat_history().empty());
  EXPECT_FALSE(store->active_file().has_value());
  EXPECT_EQ(store->session_start(), now_text());
  EXPECT_FALSE(dir.exists("ai_context.json")) << "loading never writes";
}

TEST_F(ContextStoreTest, DefaultFileIsInTheApplicationFolder) {
  // The file argument is left out here so that the default applies. Only the resulting path is
  // compared, and nothing is saved through this store.
  EXPECT_EQ(ContextManager(30000, 20, prompts()).context_file,
            QDir(qEnvironmentVariable("ZELO_HOME")).filePath("ai_context.json"));
}

TEST_F(ContextStoreTest, RoundTripKeepsKeyOrderAndTurkishTextByteForByte) {
  {
    auto store = make_store();
    // The order of these three calls matters. The user message is recorded while no file is
    // active, so its file_context is null; the update then makes src/çizim.py active, and the
    // assistant message is stamped with it.
    store->add_chat_message("user", u("Şu fonksiyonu düzelt: ığüşöç 🚀"), u("düzenle"));
    store->update_file_context(u("src/çizim.py"), u("import os\nclass Şekil(Base):\n    pass\n"));
    store->add_assistant_message(u("Tamam, düzelttim."));
  }
  const QByteArray written = dir.read("ai_context.json");
  // Indent 2, non-ASCII as it is, keys in the store's order.
  EXPECT_TRUE(written.startsWith("{\n  \"code_contexts\": {\n    \"src/çizim.py\": {\n      \"file_path\": "))
      << written.toStdString();
  EXPECT_TRUE(written.contains("\"content\": \"Şu fonksiyonu düzelt: ığüşöç 🚀\""));
  EXPECT_FALSE(written.contains("\\u"));
  EXPECT_FALSE(written.endsWith("\n"));
  // The key checks below need a document that keeps insertion order. The expected order is not
  // alphabetical, so a parser that sorted its keys would fail them.
  const auto doc = common::parse_json_checked(written.toStdString());
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code_contexts", "chat_history", "active_file", "session_start"}));
  keys.clear();
  for (const auto& [key, value] : (*doc)["code_contexts"]["src/çizim.py"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"file_path", "content_hash", "last_modified", "size", "language", "imports",
                                            "functions", "classes", "important_lines"}));
  keys.clear();
  for (const auto& [key, value] : (*doc)["chat_history"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"role", "content", "timestamp", "file_context", "action_type"}));
  EXPECT_EQ((*doc)["chat_history"][0]["file_context"], nullptr) << "recorded before any file was active";
  EXPECT_EQ((*doc)["chat_history"][1]["file_context"], "src/çizim.py");

  // A later session reads it back and writes the same bytes.
  clock.advance(3600s);
  auto again = make_store();
  ASSERT_EQ(again->chat_history().size(), 2u);
  EXPECT_EQ(again->chat_history()[0].action_type, u("düzenle"));
  EXPECT_EQ(again->active_file(), u("src/çizim.py"));
  // The clock has moved an hour since the first save. The bytes can only match if the loaded
  // session start and entry times are written back as read, not replaced with the current time.
  again->save_context();
  EXPECT_EQ(dir.read("ai_context.json"), written);
}

// The file is read in a fixed order: summaries, history, then active file. A failure ends the load
// there and keeps what was already taken, so each row's counts show how far it got. In the row
// with the bad history entry, one summary and one entry survive but the active file stays unset.
TEST_F(ContextStoreTest, PartialLoadKeepsWhatCameBeforeTheFailure) {
  struct Case {
    const char* why;
    ordered_json file;
    size_t summaries;
    size_t history;
    std::optional<QString> active;
    bool failed;
  };
  // Three copies of a valid summary, each broken in one way: a field too many, a field missing,
  // and a string where a list belongs. All are stored under b.py, after a good a.py, so a count of
  // 1 means that the good one was kept.
  ordered_json extra_field = summary_record("b.py");
  extra_field["owner"] = "x";
  ordered_json missing_field = summary_record("b.py");
  missing_field.erase("size");
  ordered_json wrong_type = summary_record("b.py");
  wrong_type["imports"] = "os";
  ordered_json bad_entry = entry_record("iki");
  bad_entry.erase("timestamp");
  const ordered_json history = ordered_json::array({entry_record("bir"), entry_record("iki")});
  // Fills in the active file and session start in every document, so a row that expects no active
  // file shows that the load stopped before that field, not that the field was absent.
  const auto file_with = [&](ordered_json summaries, ordered_json entries) {
    return ordered_json{{"code_contexts", std::move(summaries)},
                        {"chat_history", std::move(entries)},
                        {"active_file", "a.py"},
                        {"session_start", "2025-12-31T10:00:00"}};
  };
  const std::vector<Case> cases = {
      {"a complete file", file_with({{"a.py", summary_record("a.py")}}, history), 1, 2, u("a.py"), false},
      {"an unexpected field stops at that summary; the history is never reached",
       file_with({{"a.py", summary_record("a.py")}, {"b.py", extra_field}}, history), 1, 0, std::nullopt, true},
      {"a missing field likewise", file_with({{"a.py", summary_record("a.py")}, {"b.py", missing_field}}, history), 1,
       0, std::nullopt, true},
      {"a field of another type likewise", file_with({{"a.py", summary_record("a.py")}, {"b.py", wrong_type}}, history),
       1, 0, std::nullopt, true},
      {"a history entry without its time keeps the entries before it",
       file_with({{"a.py", summary_record("a.py")}}, ordered_json::array({entry_record("bir"), bad_entry})), 1, 1,
       std::nullopt, true},
      {"summaries that are not a record", file_with(ordered_json::array(), history), 0, 0, std::nullopt, true},
      {"missing parts are empty", ordered_json::object(), 0, 0, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    dir.write("ai_context.json", QByteArray::fromStdString(c.file.dump(2)));
    // The capture has to exist before the store is made, because the load error is logged during
    // construction.
    test::NamedLogCapture log("core.context_manager");
    auto store = make_store();
    EXPECT_EQ(store->code_contexts().size(), c.summaries);
    EXPECT_EQ(store->chat_history().size(), c.history);
    EXPECT_EQ(store->active_file(), c.active);
    // Compared with the flag in both directions, so a row that should load cleanly also fails if
    // an error is logged.
    EXPECT_EQ(log.contains("error|Context yükleme hatası: "), c.failed);
  }

  // A reload that fails at the summaries leaves the history it had.
  dir.write("ai_context.json", QByteArray::fromStdString(file_with({{"a.py", summary_record("a.py")}}, history).dump()));
  auto store = make_store();
  ASSERT_EQ(store->chat_history().size(), 2u);
  EXPECT_EQ(store->session_start(), "2025-12-31T10:00:00");
  dir.write("ai_context.json",
            QByteArray::fromStdString(file_with({{"b.py", missing_field}}, ordered_json::array()).dump()));
  // The new file holds an empty history, so a load that got that far would leave 0 entries. The
  // count of 2 shows that the history is replaced only when its turn comes, while the old summary
  // a.py is dropped even though the load fails.
  store->load_context();
  EXPECT_TRUE(store->code_contexts().empty());
  EXPECT_EQ(store->chat_history().size(), 2u);
}

TEST_F(ContextStoreTest, AnUnreadableSessionStartIsNow) {
  // An empty string, a word that is no date, a number and null. Unlike a field of the wrong type
  // in a summary, none of these stops the load: the start falls back to the clock's time and
  // nothing is logged.
  for (const ordered_json& start : {ordered_json(""), ordered_json("dün"), ordered_json(12), ordered_json()}) {
    ordered_json file = {{"session_start", start}};
    dir.write("ai_context.json", QByteArray::fromStdString(file.dump()));
    test::NamedLogCapture log("core.context_manager");
    EXPECT_EQ(make_store()->session_start(), now_text()) << start.dump();
    EXPECT_TRUE(log.lines().empty()) << "not a load failure";
  }
}

TEST_F(ContextStoreTest, AnUnreadableFileStopsTheLoadAndIsLeftUntouched) {
  // Some of these rows carry a readable active_file next to the fault, such as the one with the
  // byte-order mark. It must still come out unset, because a document that is refused is refused
  // as a whole and not mined for usable parts.
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"corrupt", "{\"code_contexts\": {,}"},
      {"truncated", "{\n  \"code_contexts\": {\n    \"a.py\": {\n      \"file_path\": \"a."},
      {"not UTF-8", "{\"active_file\": \"\xff\xfe.py\"}"},
      {"a byte-order mark", "\xef\xbb\xbf{\"active_file\": \"a.py\"}"},
      {"not an object", "[1, 2]"},
      {"nested past the limit", QByteArray(600, '[') + QByteArray(600, ']')},
  };
  for (const auto& [why, bytes] : cases) {
    SCOPED_TRACE(why);
    dir.write("ai_context.json", bytes);
    test::NamedLogCapture log("core.context_manager");
    auto store = make_store();
    EXPECT_TRUE(log.contains("error|Context yükleme hatası: "));
    EXPECT_FALSE(store->active_file().has_value());
    EXPECT_TRUE(store->code_contexts().empty());
    // The bytes must match after the failed load, so the user's file can still be recovered by
    // hand. An empty state written back at this point would destroy it.
    EXPECT_EQ(dir.read("ai_context.json"), bytes);
  }

  // A folder at the path is refused without a blocking read.
  QDir(dir.path()).remove("ai_context.json");
  // The file left by the last row has to be removed first, since mkdir cannot create a folder
  // where a file of that name exists.
  QDir(dir.path()).mkdir("ai_context.json");
  test::NamedLogCapture log("core.context_manager");
  make_store();
  EXPECT_TRUE(log.contains("error|Context yükleme hatası: "));
}

TEST_F(ContextStoreTest, ASaveThatFailsIsLoggedAndKeepsTheState) {
  // A folder at the file's path makes the load fail as well as the save. The two log different
  // messages, so the check below looks for the saving one. The message that was added must stay in
  // memory even though it never reached the disk.
  QDir(dir.path()).mkdir("ai_context.json");
  test::NamedLogCapture log("core.context_manager");
  auto store = make_store();
  store->add_chat_message("user", "merhaba");
  EXPECT_TRUE(log.contains("error|Context kaydetme hatası: "));
  ASSERT_EQ(store->chat_history().size(), 1u);
  EXPECT_EQ(store->chat_history()[0].content, "merhaba");
}

TEST_F(ContextStoreTest, HistoryKeepsTheNewestTwentyAndStampsTheActiveFile) {
  auto store = make_store();
  for (int i = 1; i <= 20; ++i) store->add_chat_message("user", QString::number(i));
  ASSERT_EQ(store->chat_history().size(), 20u);
  // The file becomes active only after 20 messages are stored. The 21st pushes out message 1 and
  // is the only one stamped with a.js; message 2, now at the front, keeps its empty file_context
  // because earlier entries are not restamped.
  store->update_file_context("a.js", "x");
  store->add_chat_message("assistant", "21", u("yanıt"));
  const auto history = store->chat_history();
  ASSERT_EQ(history.size(), 20u);
  EXPECT_EQ(history.front().content, "2") << "the oldest went";
  EXPECT_EQ(history.back(), (ChatContext{"assistant", "21", now_text(), u("a.js"), u("yanıt")}));
  EXPECT_FALSE(history.front().file_context.has_value());
}

// The file keeps the chat masked with the keys held when it is written: a key
// quoted in the chat, and one saved only after it was quoted, are never in
// its bytes; the store itself keeps the words as said.
TEST_F(ContextStoreTest, TheFileHoldsTheChatMaskedWithTheKeysHeldWhenItIsWritten) {
  const QString early = QStringLiteral("sk-early7Qz9Lk2Pf8Hd4TnXv");
  const QString late = QStringLiteral("sk-late3Rq9Jw8Mn5Bv2CxZa");
  common::HeldSecretShare held;
  held.publish({early});
  auto store = make_store();
  // At this point only the first key is held, so the save made by this call masks that one and
  // still writes the second as it was typed.
  store->add_chat_message("user", QStringLiteral("my key is ") + early + QStringLiteral(" and ") + late);
  held.publish({early, late});
  // This second save is what removes the later key from disk. The whole history is written again
  // with the keys held now, so the earlier message is masked too, along with the new one.
  store->add_assistant_message(QStringLiteral("noted: ") + late);

  QFile stored(file());
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  const QByteArray bytes = stored.readAll();
  EXPECT_FALSE(bytes.contains(early.toUtf8())) << bytes.toStdString();
  EXPECT_FALSE(bytes.contains(late.toUtf8())) << "a key saved after it was quoted: " << bytes.toStdString();
  EXPECT_TRUE(bytes.contains("my key is ")) << bytes.toStdString();
  EXPECT_TRUE(store->chat_history().back().content.contains(late)) << "the store's own copy is the words as said";
}

TEST_F(ContextStoreTest, PythonSummaryTable) {
  struct Case {
    const char* path;
    const char* content;
    const char* language;
    QStringList imports;
    QStringList functions;
    QStringList classes;
    std::vector<int64_t> lines;
  };
  // The language comes from the extension of the last path part, whatever its case: b.PY is
  // python, but .py and dir.py/file have no extension that counts and are text. Only python
  // content is searched for imports, functions and classes, so the import lines in app.js and
  // notes.md yield nothing. Imports lose their trailing spaces, and a method is listed like any
  // other function.
  const std::vector<Case> cases = {
      {"app.py",
       "import os\nfrom typing import List  \n\nclass Plain:\n    def method(self, x):\n        pass\n"
       "class Child(Base, Mixin):\n    x = 1\ndef top(a: int) -> int:\n    return a\n",
       "python",
       {"import os", "from typing import List"},
       {"method", "top"},
       {"Plain", "Child"},
       {4, 5, 7, 9}},
      // A def without a colon on its line is no function; "async def" and
      // "define" are not "def ".
      {"b.PY", "def broken(\n    a):\nasync def later():\ndefine = 1\nimportant = 2\n", "python", {}, {}, {}, {}},
      {"web/app.js", "import x from 'y'\nfunction f() {}\n", "javascript", {}, {}, {}, {}},
      {"types.ts", "", "typescript", {}, {}, {}, {}},
      {"index.html", "", "html", {}, {}, {}, {}},
      {"s.css", "", "css", {}, {}, {}, {}},
      {"Main.java", "", "java", {}, {}, {}, {}},
      {"m.cpp", "", "cpp", {}, {}, {}, {}},
      {"m.c", "", "c", {}, {}, {}, {}},
      {"m.go", "", "go", {}, {}, {}, {}},
      {"m.rs", "", "rust", {}, {}, {}, {}},
      {"notes.md", "import os\n", "text", {}, {}, {}, {}},
      {"Makefile", "", "text", {}, {}, {}, {}},
      {".py", "import os\n", "text", {}, {}, {}, {}},
      {"dir.py/file", "", "text", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CodeContext summary = ContextManager::summarize(c.path, u(c.content), "t");
    EXPECT_EQ(summary.language, c.language);
    EXPECT_EQ(summary.imports, c.imports);
    EXPECT_EQ(summary.functions, c.functions);
    EXPECT_EQ(summary.classes, c.classes);
    EXPECT_EQ(summary.important_lines, c.lines);
  }

  const QString content = u("x = 'ş🚀'\n");
  const CodeContext summary = make_store()->update_file_context("t.py", content);
  // The text has 9 code points: seven ASCII characters, the ş and the rocket. The rocket takes two
  // UTF-16 units, so QString::size() would give 10.
  EXPECT_EQ(summary.size, 9) << "characters, not UTF-16 units";
  // The hash is taken over the UTF-8 bytes, so it does not depend on how Qt stores the string.
  EXPECT_EQ(summary.content_hash, QString::fromStdString(common::md5_hex(content.toUtf8().toStdString())));
  EXPECT_EQ(summary.last_modified, now_text());
}

TEST_F(ContextStoreTest, AnUpdatedSummaryKeepsItsPlace) {
  auto store = make_store();
  store->update_file_context("a.py", "import a\n");
  store->update_file_context("b.py", "");
  // Updating a.py again replaces its summary in the same slot: the import list holds only the new
  // line, and a.py still comes before b.py. It also makes a.py the active file again, since the
  // latest update decides that.
  store->update_file_context("a.py", "import b\n");
  const auto contexts = store->code_contexts();
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(contexts[0].first, "a.py");
  EXPECT_EQ(contexts[0].second.imports, QStringList{"import b"});
  EXPECT_EQ(store->active_file(), u("a.py"));
}

TEST_F(ContextStoreTest, PromptShorteningTable) {
  // Every line carries its own number, so the expected strings pin down exactly which lines were
  // dropped and not just how many.
  const auto numbered = [](int count, int width) {
    QStringList lines;
    for (int i = 0; i < count; ++i) lines << QString::number(i).rightJustified(width, QLatin1Char('0'));
    return lines.join('\n');
  };
  struct Case {
    const char* why;
    QString prompt;
    int64_t limit;
    QString expected;
  };
  const QString sixty = numbered(60, 3);     // 60 lines of 3 characters: 239 characters
  const QString long_line = QString(350, QLatin1Char('x'));
  // At limit 200, dropping five lines leaves 55 x 4 - 1 = 219 characters, still too many; ten
  // leaves 199, which fits. The long line goes 350, 250, 150, 50, and stops there even for a limit
  // of 10, because nothing is cut once the text is at 100 characters or fewer. In the last row,
  // 152 code points less 100 leaves 52; counting UTF-16 units would leave 54.
  const std::vector<Case> cases = {
      {"within the limit", sixty, 239, sixty},
      {"five lines dropped at a time until it fits", sixty, 200, numbered(60, 3).split('\n').mid(10).join('\n')},
      {"down to fifty lines, then cut from the end", sixty, 150,
       // 50 lines left (199 characters), one 100-character cut.
       numbered(60, 3).split('\n').mid(10).join('\n').left(99)},
      {"a single long line in 100-character steps", long_line, 120, QString(50, QLatin1Char('x'))},
      {"never below 100 characters", long_line, 10, QString(50, QLatin1Char('x'))},
      {"characters, not UTF-16 units", QString(150, QChar(0x015F)) + u("🚀🚀"), 151, QString(52, QChar(0x015F))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ContextManager::_truncate_prompt(c.prompt, c.limit), c.expected);
  }
}

TEST_F(ContextStoreTest, OptimizedPromptSections) {
  auto store = make_store();
  // Without a file or history: the system section, the request and the instructions.
  const QString bare = store->get_optimized_prompt(u("selam"));
  // The expected opening is rendered through a separate manager instead of being spelled out, so a
  // reworded built-in prompt does not break this test.
  EXPECT_TRUE(bare.startsWith(*prompts()->render_runtime_prompt("context_system", {}) + "\n\nCURRENT REQUEST: selam\n\n"
                                                                                      "WORK INSTRUCTIONS:\n"))
      << bare.toStdString();

  store->update_file_context("calc.py", "import math\ndef add(a, b):\n    return a + b\nclass Calc:\n    pass\n");
  // 250 characters is longer than either mode shows: the normal prompt cuts a history entry to 200
  // characters plus "...", and the continuation prompt cuts it to 100.
  store->add_chat_message("user", QString(250, QLatin1Char('a')));
  const QString normal = store->get_optimized_prompt(u("topla"));
  EXPECT_TRUE(normal.contains(u("\n\n\nCURRENT FILE CONTEXT:\n- File: calc.py\n- Language: python\n"
                                 "- Size: 65 characters\n- Last modified: ") +
                              now_text() +
                              u("\n\nIMPORTS:\n  import math\n\nFUNCTIONS:\n  add\n\nCLASSES:\n  Calc\n\n\n"
                                "RECENT CHAT HISTORY:\nUSER: ") +
                              QString(200, QLatin1Char('a')) + u("...\n\n\nCURRENT REQUEST: topla\n\nWORK INSTRUCTIONS:\n"
                                                                  "1. Understand the code based on the context\n"
                                                                  "2. Validate changes\n3. Produce working code\n"
                                                                  "4. Do not exceed token limits")))
      << normal.toStdString();

  // When continuing, the file's details give way to a one-line list of known files and the name of
  // the active one, and the closing instructions are different.
  const QString continuation = store->get_optimized_prompt(u("devam"), true);
  EXPECT_TRUE(continuation.contains(u("\n\nCURRENT PROJECT FILES:\n- calc.py (python, 65 chars)\n\nACTIVE FILE: calc.py\n\n"
                                       "IMPORTANT: You can use READ_FILE to check file contents if you don't remember "
                                       "where you left off.\n\nRECENT CHAT HISTORY:\nUSER: ") +
                                    QString(100, QLatin1Char('a')) + u("...\n\n\nCURRENT REQUEST: devam\n\n"
                                                                        "Send only what is missing.")))
      << continuation.toStdString();
  EXPECT_FALSE(continuation.contains("CURRENT FILE CONTEXT")) << "no file section when continuing";

  // A small limit drops the start first: the system section goes before the request.
  auto small = std::make_unique<ContextManager>(120, 20, prompts(), dir.file("small.json"), clock);
  const QString cut = small->get_optimized_prompt(u("istek"));
  EXPECT_LE(cut.size(), 120);
  EXPECT_FALSE(cut.contains("senior software developer"));
}

TEST_F(ContextStoreTest, SystemSectionFallsBackToTheBuiltInText) {
  auto manager = prompts();
  ASSERT_TRUE(manager->update_prompt("context_system", "", false));
  // Built directly because the store must receive the very manager whose prompt was just changed.
  auto store = std::make_unique<ContextManager>(30000, 20, manager, file(), clock);
  EXPECT_TRUE(store->get_optimized_prompt(u("x")).startsWith(
      u("You are a senior software developer inside Zelo AI Agent.\n\nRULES:\n1. Understand the current context first, "
        "then make changes\n2. Preserve code consistency; avoid conflicting changes\n3. Consider token limits; keep "
        "answers concise\n4. Make large changes step by step\n5. Always produce working code\n\nCURRENT REQUEST: x")));
}

TEST_F(ContextStoreTest, MessagesForApiAndOldContext) {
  auto store = make_store();
  store->add_chat_message("user", "eski");
  store->update_file_context("old.py", "");
  // Puts eski and old.py eight days in the past, while the two messages added next are new. The
  // cleanup at the end relies on this gap.
  clock.advance(std::chrono::hours(24 * 8));
  store->add_chat_message("assistant", "yeni");
  store->add_chat_message("user", "en yeni");

  auto messages = store->get_messages_for_api();
  // One system message plus the three history entries. Age plays no part here: eski is still sent,
  // as only clear_old_context() drops old entries.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].content,
            "You are a senior software developer inside Zelo AI Agent. Provide safe, helpful, and accurate answers.");
  messages = store->get_messages_for_api(u("kısa"), 2);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], engine::ModelMessage::system(u("kısa")));
  EXPECT_EQ(messages[1], (engine::ModelMessage{"assistant", "yeni", {}}));
  EXPECT_EQ(messages[2].content, u("en yeni"));
  EXPECT_EQ(store->get_messages_for_api(std::nullopt, 0).size(), 4u) << "not positive: the whole history";

  // A time that cannot be read counts as now and stays.
  dir.write("ai_context.json", [&] {
    // The lambda runs as an argument, so the old content has been read completely before the write
    // replaces it. Entry 1 is yeni, which therefore has no readable time when the next store loads
    // it.
    auto doc = common::parse_json_checked(dir.read("ai_context.json").toStdString()).value();
    doc["chat_history"][1]["timestamp"] = "bilinmiyor";
    return QByteArray::fromStdString(doc.dump());
  }());
  auto reloaded = make_store();
  // eski and old.py go because of their age, en yeni stays because it is recent, and yeni stays
  // only because of the unreadable time rule. The file check at the end shows that the cleanup
  // saves by itself.
  reloaded->clear_old_context();
  QStringList kept;
  for (const auto& entry : reloaded->chat_history()) kept << entry.content;
  EXPECT_EQ(kept, (QStringList{"yeni", u("en yeni")}));
  EXPECT_TRUE(reloaded->code_contexts().empty());
  EXPECT_TRUE(dir.read("ai_context.json").startsWith("{\n  \"code_contexts\": {},")) << "saved";
}
