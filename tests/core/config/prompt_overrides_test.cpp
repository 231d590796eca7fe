// The per-user override file: where it lives, what it stores, the legacy
// migration and the failure paths.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <gtest/gtest.h>

#include "core/config/prompt_manager.h"
#include "support/temp_dir.h"

using namespace zelo::config;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Sets an environment variable for the lifetime of the object and puts the earlier state back on
// destruction, also when an assertion leaves the test early. Without it one test's folders would
// leak into the next.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QString& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
    // The old value has to be read before qputenv replaces it.
    old_ = qgetenv(name);
    qputenv(name, value.toUtf8());
  }
  ~ScopedEnv() {
    // An unset variable and an empty one are different states, and qgetenv returns an empty array
    // for both. The flag lets the destructor remove a variable that was not there before.
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  // The pointer is kept without copying the text, so the name has to outlive the object; the
  // string literals used here do.
  const char* name_;
  bool had_;
  QByteArray old_;
};

// gtest builds a new fixture for each test, so each one starts with an empty temporary folder. The
// per-user file and the legacy file get separate subfolders, and a test creates only those it
// needs.
class PromptOverrides : public ::testing::Test {
 protected:
  zelo::test::TempDir dir;
  QString user_file() const { return dir.file("user/prompt_overrides.json"); }
  QString legacy_file() const { return dir.file("app/prompt_config.json"); }

  // Each call builds a new manager on the same two paths, so calling it again after a save acts
  // like a restart of the program. The platform is fixed, which keeps the built-in texts the same
  // on every host.
  PromptManager manager(bool load = true) const {
    return PromptManager(user_file(), load, legacy_file(), HostPlatform::windows);
  }
  QString user_text() const { return QString::fromUtf8(dir.read("user/prompt_overrides.json")); }
};

// The text stops after the last built-in category and leaves the list open, so the test using it
// adds the closing lines itself.
const char* kCategories =
    "  \"categories\": [\n    \"System\",\n    \"Execution\",\n    \"Continuation\",\n    \"Terminal\",\n"
    "    \"Tools\"";

}  // namespace

TEST(PromptUserDir, FolderRules) {
  struct Case {
    HostPlatform platform;
    // A variable missing from the map is looked up as a null string, one mapped to "" as an empty
    // string. The rows cover both, and both fall through to the next rule.
    std::map<std::string, QString> env;
    QString home;
    QString expected;
  };
  // The rows fix the precedence. The user-dir variable wins and is used as it stands. Next comes
  // XDG_CONFIG_HOME on Linux or APPDATA on Windows, then the home folder, with ".config" on Linux,
  // each with the application folder appended. The other platform's variable is ignored, and a
  // trailing separator is not doubled: "/cfg/" and "/cfg" give the same path.
  const std::vector<Case> cases = {
      {HostPlatform::linux, {{"ZELOAIEDITOR_USER_DIR", "/data/me"}, {"XDG_CONFIG_HOME", "/cfg"}}, "/home/u", "/data/me"},
      {HostPlatform::linux, {{"XDG_CONFIG_HOME", "/cfg"}}, "/home/u", "/cfg/Zelo AI Agent"},
      {HostPlatform::linux, {{"XDG_CONFIG_HOME", "/cfg/"}}, "/home/u", "/cfg/Zelo AI Agent"},
      {HostPlatform::linux, {{"XDG_CONFIG_HOME", ""}, {"ZELOAIEDITOR_USER_DIR", ""}}, "/home/u",
       "/home/u/.config/Zelo AI Agent"},
      {HostPlatform::linux, {{"APPDATA", "C:\\Roaming"}}, "/home/u", "/home/u/.config/Zelo AI Agent"},
      {HostPlatform::linux, {}, "/", "/.config/Zelo AI Agent"},
      {HostPlatform::windows, {{"APPDATA", "C:\\"}}, "C:\\Users\\u", "C:\\Zelo AI Agent"},
      {HostPlatform::windows, {{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}}, "C:\\Users\\u",
       "C:\\Users\\u\\AppData\\Roaming\\Zelo AI Agent"},
      {HostPlatform::windows, {{"XDG_CONFIG_HOME", "/cfg"}}, "C:\\Users\\u", "C:\\Users\\u\\Zelo AI Agent"},
      {HostPlatform::windows, {{"ZELOAIEDITOR_USER_DIR", "D:\\zelo"}, {"APPDATA", "C:\\x"}}, "C:\\Users\\u",
       "D:\\zelo"},
  };
  for (const Case& c : cases) {
    // The lookup is passed in as a function, so the rules for both platforms can be tested on one
    // host without touching the real environment.
    const auto env = [&](const char* name) {
      const auto it = c.env.find(name);
      return it == c.env.end() ? QString() : it->second;
    };
    EXPECT_EQ(user_config_dir_for(c.platform, env, c.home), c.expected) << c.expected.toStdString();
  }
}

TEST(PromptUserDir, DefaultPathsComeFromTheEnvironment) {
  zelo::test::TempDir dir;
  ScopedEnv user("ZELOAIEDITOR_USER_DIR", dir.file("me"));
  ScopedEnv app("ZELO_HOME", dir.file("app"));
  // Both variables have to be set before this line, because the default paths are worked out from
  // them; otherwise the test would point at the real user's folder.
  PromptManager defaults;
  EXPECT_EQ(defaults.config_file, dir.file("me") + "/prompt_overrides.json");
  // Checked with ASSERT because the next line dereferences the optional.
  ASSERT_TRUE(defaults.legacy_config_file.has_value());
  EXPECT_EQ(*defaults.legacy_config_file, dir.file("app") + "/prompt_config.json");

  // A file of one's own has no legacy file unless one is named.
  PromptManager own(dir.file("x.json"));
  EXPECT_FALSE(own.legacy_config_file.has_value());
  PromptManager both(dir.file("x.json"), true, dir.file("old.json"));
  EXPECT_EQ(both.legacy_config_file, dir.file("old.json"));
}

TEST_F(PromptOverrides, OneChangedContentIsTheOnlyEntry) {
  PromptManager m = manager();
  // A copy of the text is taken before the edit, so that the end of the test can restore exactly
  // the built-in content.
  const QString original = m.get_prompt("chat_system")->content;
  m.get_prompt("chat_system")->content = "Sohbet modu: çay ☕";
  ASSERT_TRUE(m.save_config());
  // The whole file is compared: two-space indentation, only the changed field of the one changed
  // prompt, non-ASCII characters written as they are instead of escaped, and no newline at the
  // end.
  EXPECT_EQ(user_text(), QString("{\n  \"prompts\": {\n    \"chat_system\": {\n      \"content\": \"Sohbet modu: çay ☕\"\n"
                                 "    }\n  },\n") +
                             kCategories + "\n  ]\n}");

  PromptManager again = manager();
  EXPECT_EQ(again.get_prompt("chat_system")->content, "Sohbet modu: çay ☕");

  // Back to the built-in text: nothing differs, so the file goes away.
  m.get_prompt("chat_system")->content = original;
  // Saving without differences succeeds by removing the file, so a missing file and an unchanged
  // set mean the same thing at the next load.
  EXPECT_TRUE(m.save_config());
  EXPECT_FALSE(dir.exists("user/prompt_overrides.json"));
  EXPECT_TRUE(m.save_config());  // still nothing to write, nothing to delete
}

TEST_F(PromptOverrides, FlagsTagsAndNewPromptsRoundTrip) {
  PromptManager m = manager();
  m.get_prompt("search_replace")->is_active = false;
  m.get_prompt("file_creation")->tags = QStringList{"file"};
  m.get_prompt("main_system")->name = "Renamed";  // never stored for a built-in
  // The values follow the member order: name, description, category, content, is_active,
  // is_editable, tags.
  PromptConfig mine{"My Prompt", "Mine", "Custom", "Hello {user}", true, true, {}};
  // No id is passed in: the prompt is stored under its name, which is why it is looked up as "My
  // Prompt" below.
  m.add_prompt(mine);
  // The new category is appended at once, without a save or reload.
  EXPECT_EQ(m.categories.back(), "Custom");
  ASSERT_TRUE(m.save_config());

  const QString text = user_text();
  // A built-in prompt stores just the fields that differ, here a single flag, so later changes to
  // its other built-in fields still reach the user.
  EXPECT_TRUE(text.contains("\"search_replace\": {\n      \"is_active\": false\n    },")) << text.toStdString();
  EXPECT_TRUE(text.contains("\"file_creation\": {\n      \"tags\": [\n        \"file\"\n      ]\n    },"));
  // A prompt without a built-in counterpart has nothing to differ from, so its full record is
  // written, empty tags included.
  EXPECT_TRUE(text.contains("\"My Prompt\": {\n      \"name\": \"My Prompt\",\n      \"description\": \"Mine\",\n"
                            "      \"category\": \"Custom\",\n      \"content\": \"Hello {user}\",\n"
                            "      \"is_active\": true,\n      \"is_editable\": true,\n      \"tags\": []\n    }"));
  // The rename was this prompt's only change and names of built-ins are not stored, so it gets no
  // entry at all.
  EXPECT_FALSE(text.contains("main_system"));
  EXPECT_TRUE(text.contains("\"Tools\",\n    \"Custom\"\n  ]"));

  PromptManager again = manager();
  EXPECT_FALSE(again.get_prompt("search_replace")->is_active);
  EXPECT_EQ(again.get_prompt("file_creation")->tags, QStringList{"file"});
  EXPECT_EQ(again.get_prompt("main_system")->name, "Main System Prompt");
  ASSERT_NE(again.get_prompt("My Prompt"), nullptr);
  EXPECT_EQ(*again.get_prompt("My Prompt"), mine);
  EXPECT_EQ(again.categories.back(), "Custom");
  // Prompts from the file come after the built-in ones in the iteration order.
  EXPECT_EQ((again.get_all_prompts().end() - 1)->first, "My Prompt");
}

TEST_F(PromptOverrides, LoadingTakesOnlyTextFlagAndTagsOfBuiltins) {
  // The input mixes fields that count with fields that have to be ignored: a foreign category
  // list, and a name, category and is_editable for a built-in prompt. "extra" is a new id, so its
  // own fields are all used.
  dir.write("user/prompt_overrides.json", R"({
  "categories": ["Nonsense"],
  "prompts": {
    "continuation": {"name": "X", "category": "Other", "is_editable": false, "tags": null},
    "chat_system": {"is_active": false},
    "extra": {"name": "Extra", "description": "d", "category": "Misc", "content": "c", "tags": null}
  }
})");
  PromptManager m = manager();
  const PromptConfig* cont = m.get_prompt("continuation");
  EXPECT_EQ(cont->name, "Continuation Prompt");
  EXPECT_EQ(cont->category, "Continuation");
  EXPECT_TRUE(cont->is_editable);
  // A null for tags means an empty list; it does not mean "keep the built-in tags".
  EXPECT_TRUE(cont->tags.isEmpty());
  EXPECT_FALSE(m.get_prompt("chat_system")->is_active);
  EXPECT_EQ(m.get_prompt("chat_system")->content, m.get_default_prompt("chat_system")->content);
  EXPECT_TRUE(m.get_prompt("extra")->tags.isEmpty());
  // The list is rebuilt from the loaded prompts. "Nonsense" and "Other" leave no trace, while
  // "Misc" comes from the new prompt and goes to the end.
  EXPECT_EQ(m.categories, QStringList({"System", "Execution", "Continuation", "Terminal", "Tools", "Misc"}));
}

TEST_F(PromptOverrides, LegacyFileMovesIntoTheUserFolderOnce) {
  dir.write("app/prompt_config.json", R"({"prompts": {"chat_system": {"content": "legacy text"}}, "categories": []})");
  PromptManager m = manager();
  EXPECT_EQ(m.get_prompt("chat_system")->content, "legacy text");
  // Migration happens while the manager is constructed: the text is applied, written to the
  // per-user file, and the legacy file is removed.
  EXPECT_FALSE(dir.exists("app/prompt_config.json"));
  EXPECT_TRUE(user_text().contains("\"content\": \"legacy text\""));

  // A legacy file without differences is simply retired.
  dir.write("app/prompt_config.json", R"({"prompts": {}})");
  // The per-user file from the first half has to go, because its presence alone would keep the
  // legacy file from being looked at.
  QFile::remove(user_file());
  PromptManager plain = manager();
  EXPECT_FALSE(dir.exists("app/prompt_config.json"));
  EXPECT_FALSE(dir.exists("user/prompt_overrides.json"));

  // With a per-user file present the legacy file is neither read nor removed.
  dir.write("user/prompt_overrides.json", R"({"prompts": {"chat_system": {"content": "mine"}}})");
  dir.write("app/prompt_config.json", R"({"prompts": {"chat_system": {"content": "old"}}})");
  EXPECT_EQ(manager().get_prompt("chat_system")->content, "mine");
  EXPECT_TRUE(dir.exists("app/prompt_config.json"));
}

TEST_F(PromptOverrides, LegacyFileStaysWhenTheUserFolderCannotBeWritten) {
  // A regular file stands where a parent folder is needed, so creating the folder fails on any
  // platform and regardless of user rights.
  dir.write("blocker", "a file where the folder should be");
  dir.write("app/prompt_config.json", R"({"prompts": {"chat_system": {"content": "legacy text"}}})");
  const QString blocked = dir.file("blocker/Zelo AI Agent/prompt_overrides.json");
  // The second round stands for the next program start. The failed migration must leave the legacy
  // file in place, or the user's text would be gone by then.
  for (int start = 0; start < 2; ++start) {
    // Capturing starts before the constructor runs, since loading, migrating and the failure
    // message all happen inside it.
    CaptureStdout();
    PromptManager m(blocked, true, legacy_file(), HostPlatform::windows);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(m.get_prompt("chat_system")->content, "legacy text");
    EXPECT_NE(out.find("Prompt konfigürasyonu kaydedilemedi: "), std::string::npos) << out;
    EXPECT_TRUE(dir.exists("app/prompt_config.json"));
  }
}

// A bad file is set aside byte for byte ("<name>.unreadable-<time>") before
// anything could write over or delete it; what applied before the fault
// stays in use.
TEST_F(PromptOverrides, BadFilesPrintANoticeKeepWhatWasAppliedAndAreSetAside) {
  struct Case {
    const char* label;
    const char* file;
    const char* applied_content;  // chat_system content afterwards (nullptr: the built-in)
    // Tells whether the new prompt "extra", which stands before the faulty entry in one case, was
    // added before loading stopped.
    bool extra_applied;
  };
  // Entries are applied in file order until the first faulty one. In the unknown-id case
  // chat_system and "extra" are applied, "broken" lacks content and stops the load, and
  // context_system is not reached. A single entry is taken whole or not at all: in the last case
  // the valid content "A" is dropped because the tags beside it are wrong.
  const std::vector<Case> cases = {
      {"not JSON", "{\"prompts\": ", nullptr, false},
      {"top level is a list", "[1, 2]", nullptr, false},
      {"prompts is a list", R"({"prompts": []})", nullptr, false},
      {"an override is not an object", R"({"prompts": {"chat_system": {"content": "A"}, "continuation": 3}})", "A",
       false},
      {"unknown id without content",
       R"({"prompts": {"chat_system": {"content": "A"}, "extra": {"name": "E", "description": "d", "category": "New", "content": "c"}, "broken": {"name": "B", "description": "d", "category": "C"}, "context_system": {"content": "never"}}})",
       "A", true},
      {"unknown member in a new record",
       R"({"prompts": {"broken": {"name": "B", "description": "d", "category": "C", "content": "c", "colour": "red"}}})",
       nullptr, false},
      {"content of the wrong type", R"({"prompts": {"chat_system": {"content": 7}}})", nullptr, false},
      {"tags of the wrong type", R"({"prompts": {"chat_system": {"content": "A", "tags": "x"}}})", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dir.write("user/prompt_overrides.json", c.file);
    CaptureStdout();
    PromptManager m = manager();
    const std::string out = GetCapturedStdout();
    // rfind with position 0 can only match at the start, so this checks that the output begins
    // with the message.
    EXPECT_EQ(out.rfind("Prompt configuration could not be loaded: ", 0), 0u) << out;
    const QString builtin = m.get_default_prompt("chat_system")->content;
    EXPECT_EQ(m.get_prompt("chat_system")->content, c.applied_content ? QString(c.applied_content) : builtin);
    EXPECT_EQ(m.get_prompt("extra") != nullptr, c.extra_applied);
    EXPECT_EQ(m.get_prompt("context_system")->content, m.get_default_prompt("context_system")->content);
    // A failed load does not recompute the categories.
    EXPECT_FALSE(m.categories.contains("New"));
    // The file is moved, not copied, so the original path is free for a later save.
    EXPECT_FALSE(dir.exists("user/prompt_overrides.json"));
    // Both optionals have to hold a value before the next line dereferences them: the outer one
    // records the failed load, the inner one where the file went.
    ASSERT_TRUE(m.unreadable_file() && m.unreadable_file()->kept_as);
    const QString kept = *m.unreadable_file()->kept_as;
    EXPECT_TRUE(QFileInfo(kept).fileName().startsWith("prompt_overrides.json.unreadable-"));
    EXPECT_EQ(dir.read("user/" + QFileInfo(kept).fileName()), QByteArray(c.file));
    const QString notice = m.unreadable_file_notice().value_or(QString());
    EXPECT_TRUE(notice.contains(user_file()) && notice.contains(kept)) << notice.toStdString();
    // All cases share one folder, so each removes its set-aside file before the next case writes
    // its own.
    QFile::remove(kept);
  }
}

// The prompt dialog's Save with nothing changed deletes the overrides file
// when the prompts equal the built-ins: after a load that could not read the
// file, that must never delete the user's overrides. The copy set aside
// stays; a Save after an edit writes a new file beside it.
TEST_F(PromptOverrides, SaveAfterADamagedLoadNeverDeletesTheUsersFile) {
  // The JSON breaks off with two closing braces missing, so nothing of it is applied and the
  // prompts in memory equal the built-ins.
  const QByteArray damaged = R"({"prompts": {"chat_system": {"content": "my long prompt"})";
  dir.write("user/prompt_overrides.json", damaged);
  CaptureStdout();
  PromptManager m = manager();
  GetCapturedStdout();
  PromptManager copy = m;  // the dialog edits a copy
  // With no differences this save takes the path that deletes the overrides file, the very step
  // that must not reach the user's data.
  ASSERT_TRUE(copy.save_config());
  const QStringList kept = QDir(dir.file("user")).entryList({"prompt_overrides.json.unreadable-*"}, QDir::Files);
  // Exactly one match also shows that the save did not set aside a second copy.
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(dir.read("user/" + kept.front()), damaged);
  copy.get_prompt("chat_system")->content = "new";
  ASSERT_TRUE(copy.save_config());
  EXPECT_TRUE(user_text().contains("\"new\""));
  EXPECT_EQ(dir.read("user/" + kept.front()), damaged);
}

// When the damaged file cannot be moved aside, a Save neither deletes nor
// rewrites it and says why.
TEST_F(PromptOverrides, ADamagedFileThatCannotBeSetAsideIsNeitherDeletedNorRewritten) {
  dir.write("user/prompt_overrides.json", "{\"prompts\": ");
  // Every name the copy could take is in use, for this second and the next.
  for (const QDateTime& t : {QDateTime::currentDateTime(), QDateTime::currentDateTime().addSecs(1)}) {
    // The name carries the local time to the second. Two seconds are covered because the clock may
    // move on between this loop and the load.
    const QString base = "user/prompt_overrides.json.unreadable-" + t.toString("yyyyMMdd-HHmmss");
    dir.write(base, "taken");
    // Together with the plain name this takes the suffixes -1 to -99, so 100 names are occupied
    // for each second.
    for (int n = 1; n < 100; ++n) dir.write(QString("%1-%2").arg(base).arg(n), "taken");
  }
  CaptureStdout();
  PromptManager m = manager();
  GetCapturedStdout();
  ASSERT_TRUE(m.unreadable_file().has_value());
  // The load failure is recorded but no new location is given. This combination is what makes the
  // save below refuse.
  EXPECT_FALSE(m.unreadable_file()->kept_as.has_value());
  CaptureStdout();
  const auto saved = m.save_config();
  GetCapturedStdout();
  // Stops the test if the save succeeded, since the error text on the next line exists only after
  // a failure.
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().contains("not written over"));
  EXPECT_EQ(dir.read("user/prompt_overrides.json"), QByteArray("{\"prompts\": "));
}

TEST_F(PromptOverrides, FailedSaveKeepsTheChangesInMemory) {
  // The overrides path runs through this regular file, so its folder cannot be created and the
  // save has to fail.
  dir.write("blocker", "x");
  PromptManager m(dir.file("blocker/prompt_overrides.json"), true, std::nullopt, HostPlatform::windows);
  m.get_prompt("chat_system")->content = "changed";
  CaptureStdout();
  EXPECT_FALSE(m.save_config());
  EXPECT_EQ(GetCapturedStdout().rfind("Prompt konfigürasyonu kaydedilemedi: ", 0), 0u);
  // The edit survives the failed save, so the user can try again without typing it a second time.
  EXPECT_EQ(m.get_prompt("chat_system")->content, "changed");
}

TEST_F(PromptOverrides, ClearResetAndReload) {
  // This text would fail to parse, but loading is switched off below and later a per-user file
  // exists, so the legacy file is not read in this test.
  dir.write("app/prompt_config.json", "{not even json");
  PromptManager m = manager(false);
  m.get_prompt("chat_system")->content = "changed";
  ASSERT_TRUE(m.save_config());

  // Reset touches no file; reload brings the saved text back.
  m.reset_to_defaults();
  EXPECT_EQ(m.get_prompt("chat_system")->content, m.get_default_prompt("chat_system")->content);
  EXPECT_TRUE(dir.exists("user/prompt_overrides.json"));
  // reload reads the per-user file again, so the saved edit replaces the defaults that the reset
  // had put in memory.
  EXPECT_EQ(m.reload().get_prompt("chat_system")->content, "changed");

  // Clearing all data: both files go, defaults stand, no file is written.
  EXPECT_EQ(m.clear_saved_config(false), std::nullopt);
  EXPECT_FALSE(dir.exists("user/prompt_overrides.json"));
  EXPECT_TRUE(dir.exists("app/prompt_config.json"));
  EXPECT_EQ(m.clear_saved_config(true), std::nullopt);
  EXPECT_EQ(m.clear_saved_config(true), std::nullopt) << "missing files are fine";
  // A folder where the overrides file was cannot be deleted as a file: named.
  ASSERT_TRUE(QDir().mkpath(user_file() + "/held"));
  EXPECT_EQ(m.clear_saved_config(true), std::optional<QString>(user_file()));
  // The folder has to be cleared away again, or the checks on the overrides path at the end would
  // find it.
  ASSERT_TRUE(QDir(user_file()).removeRecursively());
  EXPECT_FALSE(dir.exists("app/prompt_config.json"));
  m.reset_to_defaults();
  EXPECT_TRUE(m.save_config());
  EXPECT_FALSE(dir.exists("user/prompt_overrides.json"));
}

TEST_F(PromptOverrides, DialogOperations) {
  PromptManager m = manager();
  // Reduces a result to its ids, so that both the selection and its order can be compared in one
  // step.
  auto ids = [](const PromptRefs& refs) {
    QStringList out;
    for (const auto& [id, p] : refs) out.append(id);
    return out;
  };
  EXPECT_EQ(ids(m.get_prompts_by_category("Tools")), QStringList({"search_replace", "file_creation"}));
  // The category filter is case-sensitive, unlike the search below.
  EXPECT_TRUE(ids(m.get_prompts_by_category("tools")).isEmpty());
  // Case-insensitive over name, description, content and tags.
  EXPECT_EQ(ids(m.search_prompts("CONTEXT MANAGER")), QStringList({"context_system"}));
  EXPECT_EQ(ids(m.search_prompts("flexible-planning")), QStringList({"continuation_execution"}));
  // The count depends on the built-in texts: six of the eight prompts mention this word in a
  // searched field, so editing a prompt may change it.
  EXPECT_EQ(ids(m.search_prompts("write_file")).size(), 6);
  m.get_prompt("chat_system")->tags.append("ÇAYLAR");
  // The tag was added in capitals and is found in lower case, so case folding covers non-ASCII
  // letters such as Ç too.
  EXPECT_EQ(ids(m.search_prompts("çaylar")), QStringList({"chat_system"}));

  // Records are live.
  m.search_prompts("çaylar")[0].second->content = "edited";
  // Search results point at the manager's own records, so an edit made through them shows up here
  // without an update call.
  EXPECT_EQ(m.get_prompt("chat_system")->content, "edited");

  EXPECT_TRUE(m.update_prompt("chat_system", "new", false));
  EXPECT_FALSE(m.get_prompt("chat_system")->is_active);
  // Without the third argument the flag is left alone: it stays false from the call above and is
  // not set back to true.
  EXPECT_TRUE(m.update_prompt("chat_system", "newer"));
  EXPECT_FALSE(m.get_prompt("chat_system")->is_active);
  EXPECT_FALSE(m.update_prompt("missing", "x"));
  // Eight built-in prompts minus the deactivated chat_system leave seven.
  EXPECT_EQ(m.get_active_prompts().size(), 7u);

  m.get_prompt("file_creation")->is_editable = false;
  // A prompt marked as not editable is refused, just like an unknown id on the next line; both
  // report false and leave the set unchanged.
  EXPECT_FALSE(m.delete_prompt("file_creation"));
  EXPECT_FALSE(m.delete_prompt("missing"));
  EXPECT_TRUE(m.delete_prompt("search_replace"));
  EXPECT_EQ(m.get_prompt("search_replace"), nullptr);
  // Deleting removes only the working record. The built-in default stays available, so the prompt
  // can still be restored.
  EXPECT_TRUE(m.get_default_prompt("search_replace").has_value());
  EXPECT_FALSE(m.get_default_prompt("missing").has_value());
}
