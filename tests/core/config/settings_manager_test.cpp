// The settings manager against real files in a temporary folder, with an
// in-memory protected store, a recorded console and a fake adaptive
// configuration.
#include "core/config/settings_manager.h"

#include <unistd.h>

#include <sys/stat.h>

#include <gmock/gmock.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <thread>

#include "core/common/atomic_file.h"
#include "core/common/json_io.h"
#include "core/config/adaptive_access.h"
#include "core/config/in_memory_secret_store.h"
#include "core/config/provider_settings.h"
#include "core/diagnostics/hunspell_table.h"
#include "core/config/spellcheck_availability.h"
#include "core/logging/log.h"
#include "core/common/held_secrets.h"
#include "support/fake_clock.h"
#include "support/masked_cut_roads.h"
#include "support/named_log_capture.h"
#include "support/refusing_secret_store.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace zelo::config {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

QByteArray golden_bytes() {
  QFile f(QStringLiteral(ZELO_TEST_DATA_DIR "/config/default_editor_settings.json"));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// Captures what the settings component writes to its log (or, given a
// logger, what that logger writes).
class LogCapture : public zelo::test::NamedLogCapture {
 public:
  explicit LogCapture(std::shared_ptr<spdlog::logger> logger = logging::get_logger("core.settings"))
      : NamedLogCapture(std::move(logger)) {}
};

class FakeAdaptive : public AdaptiveSource {
 public:
  double get(const std::string &name) override { return name == "network_timeout" ? timeout : get_int(name); }
  int64_t get_int(const std::string &name) override {
    if (name == "batch_max_workers") return workers;
    if (name == "tool_max_concurrent") return 3;
    if (name == "ai_context_max_tokens") return 24000;
    if (name == "ai_context_reserve_tokens") return 3000;
    return 0;
  }
  int64_t workers = 4;
  double timeout = 30.0;
};

class SettingsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { set_spellcheck_availability_probe(nullptr); }
  void TearDown() override {
    set_spellcheck_availability_probe(nullptr);
    install_adaptive_source(nullptr);
  }

  QString path() const { return dir.file("editor_settings.json"); }
  QByteArray file_bytes() const { return dir.read("editor_settings.json"); }
  SettingValue file_json() const { return SettingValue::parse(file_bytes().toStdString()); }

  void write_settings(const SettingValue &members) {
    SettingValue doc = SettingValue::parse(golden_bytes().toStdString());
    for (auto it = members.begin(); it != members.end(); ++it) doc[it.key()] = it.value();
    dir.write("editor_settings.json", QByteArray::fromStdString(common::dump_json(doc, 4, false)));
  }

  std::unique_ptr<SettingsManager> make(SettingsFileWriter writer = nullptr) {
    SettingsManagerOptions o;
    o.settings_file = path();
    o.secret_store = store;
    o.notice = [this](const QString &text) { notices.push_back(text.toStdString()); };
    o.clock = &clock;
    o.file_writer = std::move(writer);
    o.performance_mode_applier = [this](PerformanceMode mode) { applied_modes.push_back(to_text(mode)); };
    return std::make_unique<SettingsManager>(std::move(o));
  }

  test::TempDir dir;
  std::shared_ptr<InMemorySecretStore> store = std::make_shared<InMemorySecretStore>();
  std::vector<std::string> notices;
  std::vector<std::string> applied_modes;
  test::FakeClock clock;
};

// ---- first start and the file format ---------------------------------------

TEST_F(SettingsManagerTest, FirstStartWritesTheDefaultsByteForByte) {
  auto m = make();
  EXPECT_EQ(file_bytes(), golden_bytes());
  EXPECT_EQ(notices,
            (std::vector<std::string>{"Creating default settings", "Settings saved to " + path().toStdString()}));
  EXPECT_EQ(applied_modes, std::vector<std::string>{"balanced"});
  EXPECT_EQ(m->adaptive_last_applied_mode(), PerformanceMode::BALANCED);
}

TEST_F(SettingsManagerTest, NonAsciiTextsAreWrittenAsTheyAreAndFloatsKeepTheirPoint) {
  auto m = make();
  ASSERT_TRUE(m->update_settings({{"font_family", "Şçğ Mono"}, {"spellcheck_threshold", 4}, {"ai_temperature", 1}}));
  const QByteArray bytes = file_bytes();
  EXPECT_THAT(bytes.toStdString(), HasSubstr("\"font_family\": \"Şçğ Mono\""));
  EXPECT_THAT(bytes.toStdString(), HasSubstr("\"spellcheck_threshold\": 4.0"));
  EXPECT_THAT(bytes.toStdString(), HasSubstr("\"ai_temperature\": 1.0"));
  EXPECT_FALSE(bytes.endsWith("\n"));
}

// ---- loading -------------------------------------------------------------

TEST_F(SettingsManagerTest, LoadConvertsNumbersAndSkipsMismatchedTypes) {
  write_settings(
      {{"font_size", 13.7}, {"ai_temperature", 1}, {"word_wrap", 1}, {"tab_size", true}, {"theme", "light"}});
  const QByteArray before = file_bytes();
  auto m = make();
  const auto s = m->settings();
  EXPECT_EQ(s->font_size, 13);
  EXPECT_EQ(s->ai_temperature, 1.0);
  EXPECT_TRUE(m->get_setting("ai_temperature").is_number_float());
  EXPECT_FALSE(s->word_wrap);
  EXPECT_EQ(s->tab_size, 1);
  EXPECT_EQ(s->theme, "light");
  EXPECT_THAT(notices, Contains("[SECURITY] Type mismatch for 'word_wrap': "
                                "expected bool, got int. Skipping."));
  EXPECT_THAT(notices, Contains("Settings loaded from " + path().toStdString()));
  EXPECT_EQ(file_bytes(), before);  // nothing called for a rewrite
}

TEST_F(SettingsManagerTest, UnknownKeysLoadSilentlyAndVanishAtTheNextSave) {
  write_settings({{"legacy_option", 1}});
  auto m = make();
  EXPECT_EQ(notices.size(), 1u);  // only the loaded notice
  m->set_setting("theme", "light");
  EXPECT_FALSE(file_json().contains("legacy_option"));
}

// A file the load cannot use (unreadable, or one value failing validation,
// which would make the defaults replace every other value at the next save)
// is set aside byte for byte before anything is written, and the window
// hears which file it was and where the copy is.
TEST_F(SettingsManagerTest, UnusableFilesAreSetAsideByteExactBeforeAnySave) {
  const QByteArray valid = QByteArray::fromStdString(common::dump_json({{"theme", "light"}}, 4, false));
  SettingValue invalid_doc = SettingValue::parse(golden_bytes().toStdString());
  invalid_doc["max_file_size_mb"] = 0;
  invalid_doc["theme"] = "light";
  struct Case {
    const char *why;
    QByteArray content;
    const char *reason;       // in the load-error notice and the window's text
    const char *theme_after;  // what the record holds
  };
  const Case cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF" + valid, "Unexpected UTF-8 BOM", "dark"},
      {"a truncated file", valid.left(valid.size() / 2), "Invalid JSON", "dark"},
      {"not an object", "[1, 2]", "the file does not hold a JSON object", "dark"},
      {"a number too large for any field", "{\"font_size\": 1e400}", "Invalid JSON", "dark"},
      // The values applied before the fault stay in use.
      {"a number too large for its field", "{\"theme\": \"light\", \"font_size\": 1e300, \"tab_size\": 8}",
       "cannot convert float", "light"},
      // The other values are valid, but the defaults replace them all.
      {"a value failing validation", QByteArray::fromStdString(common::dump_json(invalid_doc, 4, false)),
       "max_file_size_mb must be 1-500, got 0", "dark"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    for (const QString &old : QDir(dir.path()).entryList({"editor_settings.json*"}, QDir::Files)) {
      QFile::remove(dir.file(old));
    }
    notices.clear();
    dir.write("editor_settings.json", c.content);
    auto m = make();
    EXPECT_EQ(m->settings()->theme, c.theme_after);
    const QStringList kept = QDir(dir.path()).entryList({"editor_settings.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(dir.read(kept.front()), c.content) << "the copy is byte for byte the user's file";
    EXPECT_FALSE(QFileInfo::exists(path())) << "nothing was written in its place";

    const auto unreadable = m->unreadable_file();
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_EQ(unreadable->path, path());
    EXPECT_EQ(unreadable->kept_as, dir.file(kept.front()));
    EXPECT_THAT(unreadable->reason.toStdString(), HasSubstr(c.reason));
    const std::string notice = m->unreadable_file_notice().value_or(QString()).toStdString();
    EXPECT_THAT(notice, HasSubstr(path().toStdString()));
    EXPECT_THAT(notice, HasSubstr(dir.file(kept.front()).toStdString()));

    // The next change writes a new file; the copy stays as it was.
    m->set_setting("tab_size", 2);
    EXPECT_EQ(m->settings()->tab_size, 2);
    EXPECT_EQ(file_json()["tab_size"], 2);
    EXPECT_EQ(dir.read(kept.front()), c.content);
  }
}

// When the unusable file cannot be moved aside, it is not written over:
// every save is refused with the reason until it is gone.
TEST_F(SettingsManagerTest, AFileThatCannotBeSetAsideIsNotWrittenOver) {
  dir.write("editor_settings.json", "{ not json");
  // Every name the copy could take is already in use.
  const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
  const QString next = QDateTime::currentDateTime().addSecs(1).toString("yyyyMMdd-HHmmss");
  for (const QString &s : {stamp, next}) {
    dir.write("editor_settings.json.unreadable-" + s, "taken");
    for (int n = 1; n < 100; ++n) dir.write(QString("editor_settings.json.unreadable-%1-%2").arg(s).arg(n), "taken");
  }
  auto m = make();
  const auto unreadable = m->unreadable_file();
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_FALSE(unreadable->kept_as.has_value());
  EXPECT_THAT(m->unreadable_file_notice()->toStdString(), HasSubstr("could not be set aside"));
  const auto refused = m->update_settings({{"tab_size", 2}});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().toStdString(), HasSubstr("not written over"));
  EXPECT_EQ(file_bytes(), "{ not json");

  // Once it is gone, saving works again.
  QFile::remove(path());
  EXPECT_TRUE(m->update_settings({{"tab_size", 3}}));
  EXPECT_EQ(file_json()["tab_size"], 3);
}

// ---- hostile settings files ----------------------------------------------

// A file nested far beyond any real settings file, a FIFO (a blocking read
// would hang the start) and a folder at the settings path all take the
// invalid-file road: the load-error notice, the defaults, nothing written.
// Each is set aside (the folder with what it holds) and named, and the next
// save writes a settings file at the path.
TEST_F(SettingsManagerTest, UnreadableSettingsPathsTakeTheInvalidFileRoad) {
  struct Case {
    const char *what;
    std::function<void()> plant;
    const char *reason;
    QDir::Filters kept_as;  // what the copy set aside is
  };
  const Case cases[] = {
      {"nested 300,000 deep",
       [this] {
         dir.write("editor_settings.json", "{\"theme\": \"light\", \"x\": " + QByteArray(300000, '[') +
                                               QByteArray(300000, ']') + "}");
       },
       "JSON nested deeper than 512 levels: line 1 column 536 (char 535)", QDir::Files},
      {"a FIFO", [this] { ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0); }, "Not a regular file",
       QDir::System},
      {"a folder", [this] { dir.write("editor_settings.json/inside.txt", "kept"); }, "[Errno 21] Is a directory",
       QDir::Dirs},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(path());
    QDir(path()).removeRecursively();
    c.plant();
    const qint64 size_before = QFileInfo(path()).size();
    notices.clear();
    auto m = make();
    EXPECT_EQ(m->settings()->theme, "dark");
    ASSERT_GE(notices.size(), 2u);
    EXPECT_THAT(notices[notices.size() - 2], HasSubstr(std::string("Error loading settings: ") + c.reason));
    EXPECT_EQ(notices.back(), "Using default settings");
    ASSERT_TRUE(m->unreadable_file().has_value());
    ASSERT_TRUE(m->unreadable_file()->kept_as.has_value());
    const QStringList kept =
        QDir(dir.path()).entryList({"editor_settings.json.unreadable-*"}, c.kept_as | QDir::NoDotAndDotDot);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(dir.file(kept.front()), *m->unreadable_file()->kept_as);
    EXPECT_THAT(m->unreadable_file_notice().value_or(QString()).toStdString(),
                HasSubstr(("It was set aside as " + dir.file(kept.front())).toStdString()));
    if (c.kept_as == QDir::Files) {
      EXPECT_EQ(QFileInfo(dir.file(kept.front())).size(), size_before);
    }
    if (c.kept_as == QDir::Dirs) {
      EXPECT_EQ(dir.read(kept.front() + "/inside.txt"), "kept");
    }
    EXPECT_FALSE(QFileInfo::exists(path())) << "nothing written in its place yet";
    EXPECT_TRUE(m->update_settings({{"tab_size", 3}}));
    EXPECT_TRUE(QFileInfo(path()).isFile());
    EXPECT_EQ(file_json()["tab_size"], 3);
    QFile::remove(dir.file(kept.front()));
    QDir(dir.file(kept.front())).removeRecursively();
  }
  QFile::remove(path());
}

// Broken files holding a key next to the break: the defaults, no crash, and
// the key in no notice and no log line (parse errors name a position, never
// the text). A key in a file that parses but holds another bad value still
// moves into the protected store.
TEST_F(SettingsManagerTest, KeysNextToABreakNeverReachAnyOutput) {
  LogCapture settings_log;
  LogCapture root_log(spdlog::default_logger());
  struct Case {
    const char *why;
    QByteArray content;
    const char *secret;
    const char *store_entry;  // where the key must end up, or null
  };
  const Case cases[] = {
      {"syntax error right after the key", R"({"provider_api_keys": {"openai": "sk-SECRET-1"}, "theme": })",
       "sk-SECRET-1", nullptr},
      {"file cut inside the key", R"({"remote_api_token": "tok-SECRET-2)", "tok-SECRET-2", nullptr},
      {"control character inside the key", "{\"remote_api_token\": \"tok-SECRET-3\x01\"}", "tok-SECRET-3", nullptr},
      {"number out of range after the key", R"({"remote_api_token": "tok-SECRET-4", "font_size": 1e400})",
       "tok-SECRET-4", nullptr},
      {"byte-order mark", "\xEF\xBB\xBF{\"remote_api_token\": \"tok-SECRET-5\"}", "tok-SECRET-5", nullptr},
      {"nesting too deep after the key",
       "{\"remote_api_token\": \"tok-SECRET-6\", \"x\": " + QByteArray(600, '[') + QByteArray(600, ']') + "}",
       "tok-SECRET-6", nullptr},
      {"number too large for its field", R"({"font_size": 1e300, "provider_api_keys": {"openai": "sk-SECRET-7"}})",
       "sk-SECRET-7", "provider_api_key:openai"},
      {"value failing validation", R"({"remote_api_token": "tok-SECRET-8", "max_file_size_mb": 0})", "tok-SECRET-8",
       "remote_api_token"},
      {"secret of the wrong type", R"({"remote_api_token": "tok-SECRET-9", "theme": ["sk-SECRET-9"]})",
       "tok-SECRET-9", "remote_api_token"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    store = std::make_shared<InMemorySecretStore>();
    notices.clear();
    dir.write("editor_settings.json", c.content);
    auto m = make();
    EXPECT_EQ(m->settings()->theme, "dark");
    EXPECT_EQ(m->settings()->font_size, 12);
    if (c.store_entry) {
      EXPECT_EQ(store->read(c.store_entry), QString::fromUtf8(c.secret));
    } else {
      EXPECT_THAT(store->entry_names(), IsEmpty());
    }
    // A key the load moved into the store is not left in clear in the copy
    // kept for the user.
    if (c.store_entry && m->unreadable_file()) {
      ASSERT_TRUE(m->unreadable_file()->kept_as);
      EXPECT_FALSE(dir.read(QFileInfo(*m->unreadable_file()->kept_as).fileName()).contains("SECRET"));
    }
    // Importing the same file (as the load may have rewritten it) reports
    // a failure the same way.
    static_cast<void>(m->import_settings(path()));
    for (const auto &n : notices) EXPECT_EQ(n.find("SECRET"), std::string::npos) << n;
    for (const auto &line : settings_log.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    for (const auto &line : root_log.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  }
}

// A key the store refuses while the file holding it goes aside stays in the
// copy kept for the user: it is the only place left that holds it.
TEST_F(SettingsManagerTest, AKeyTheStoreRefusesStaysInTheSetAsideCopy) {
  for (const QByteArray &content : {QByteArray(R"({"remote_api_token": "tok-KEPT", "max_file_size_mb": 0})"),
                                   QByteArray(R"({"remote_api_token": "tok-KEPT", "font_size": 1e300})")}) {
    SCOPED_TRACE(content.toStdString());
    auto refusing = std::make_shared<test::RefusingSecretStore>();
    refusing->refuse_writes = true;
    dir.write("editor_settings.json", content);
    SettingsManagerOptions o;
    o.settings_file = path();
    o.secret_store = refusing;
    o.notice = [](const QString &) {};
    o.clock = &clock;
    SettingsManager m(std::move(o));
    ASSERT_TRUE(m.unreadable_file() && m.unreadable_file()->kept_as);
    EXPECT_TRUE(dir.read(QFileInfo(*m.unreadable_file()->kept_as).fileName()).contains("tok-KEPT"));
  }
}

// ---- capacity migration --------------------------------------------------

TEST_F(SettingsManagerTest, LegacyCapacityIsMigratedAndTheFileRewritten) {
  write_settings({{"model_context_lengths", {{"big", 32000}}}, {"ai_context_length", 4096}, {"ai_max_tokens", 1024}});
  auto m = make();
  EXPECT_EQ(m->settings()->ai_context_length, 16000);
  EXPECT_EQ(m->settings()->ai_max_tokens, 4096);
  EXPECT_THAT(notices, Contains("Capacity settings migrated from legacy low defaults"));
  EXPECT_EQ(file_json()["ai_context_length"], 16000);
}

TEST_F(SettingsManagerTest, JustBelowTheThresholdsNothingMigrates) {
  write_settings(
      {{"model_context_lengths", {{"a", 31999}}}, {"model_max_tokens", {{"a", "7999"}}}, {"ai_context_length", 4096}});
  auto m = make();
  EXPECT_EQ(m->settings()->ai_context_length, 4096);
  EXPECT_THAT(notices, Not(Contains("Capacity settings migrated from legacy low defaults")));
}

TEST(CapacityMigrationTable, WindowAndReserveRules) {
  struct Case {
    int64_t window, reserve, want_window, want_reserve;
  };
  const Case cases[] = {{2000, 2500, 24000, 2500}, {0, 400, 0, 3000},        {0, 600, 0, 600},
                        {8000, 8000, 8000, 3000},  {4001, 4001, 4001, 3000}, {-5, 700, -5, 700}};
  for (const auto &c : cases) {
    EditorSettings s;
    s.model_max_tokens["m"] = 8000;  // a profile that allows the migration
    s.ai_context_max_tokens = c.window;
    s.ai_context_reserve_tokens = c.reserve;
    SettingsManager::_migrate_legacy_capacity_settings(s);
    EXPECT_EQ(s.ai_context_max_tokens, c.want_window) << c.window << "/" << c.reserve;
    EXPECT_EQ(s.ai_context_reserve_tokens, c.want_reserve) << c.window << "/" << c.reserve;
  }
  EditorSettings untouched;
  untouched.model_context_lengths = SettingValue::array({99999});  // not a map: counts as empty
  EXPECT_FALSE(SettingsManager::_migrate_legacy_capacity_settings(untouched));
}

// ---- changes -------------------------------------------------------------

TEST_F(SettingsManagerTest, RejectedChangeLeavesRecordAndFileUnchanged) {
  auto m = make();
  const QByteArray before = file_bytes();
  try {
    m->set_setting("network_timeout", 0);
    FAIL();
  } catch (const SettingsValidationError &e) {
    EXPECT_EQ(std::string(e.what()), "[SECURITY] network_timeout must be 1-300, got 0");
  }
  EXPECT_THROW(m->set_setting("word_wrap", "yes"), SettingsValidationError);
  EXPECT_EQ(m->settings()->network_timeout, 30);
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(SettingsManagerTest, UnknownSettingOnlyPrintsTheNotice) {
  auto m = make();
  const QByteArray before = file_bytes();
  notices.clear();
  EXPECT_FALSE(m->set_setting("no_such_field", 1));
  EXPECT_EQ(notices, std::vector<std::string>{"Unknown setting: no_such_field"});
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(SettingsManagerTest, UpdateAppliesKnownKeysAtOnceAndReportsTheRest) {
  auto m = make();
  const auto old_record = m->settings();
  notices.clear();
  ASSERT_TRUE(m->update_settings({{"theme", "light"}, {"bogus", 1}, {"tab_size", 2}}));
  EXPECT_EQ(notices.front(), "Unknown setting: bogus");
  EXPECT_EQ(m->settings()->theme, "light");
  EXPECT_EQ(m->settings()->tab_size, 2);
  EXPECT_EQ(old_record->theme,
            "dark");  // a record fetched earlier keeps the old values
  EXPECT_EQ(file_json()["tab_size"], 2);
  const QByteArray before = file_bytes();
  const auto refused = m->update_settings({{"theme", "x"}, {"max_memory_usage_percent", 49}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "[SECURITY] max_memory_usage_percent must be 50-99, got 49");
  EXPECT_EQ(m->settings()->theme, "light");
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(SettingsManagerTest, UpdateNamesWhyItFailed) {
  // A refusal changes nothing; a failed write leaves the new record live
  // and still says why, so no caller reports it as a success.
  std::optional<QString> write_failure;
  auto m = make([&](const QString &target, const QByteArray &data) -> common::Result<void> {
    if (write_failure) return common::Err(*write_failure);
    return common::atomic_write_file(target, data);
  });
  const QByteArray before = file_bytes();
  struct Case {
    const char *why;
    SettingValue updates;
    const char *reason;
  };
  const Case refusals[] = {
      {"out of range", {{"font_size", 20}, {"network_timeout", 0}}, "[SECURITY] network_timeout must be 1-300, got 0"},
      {"wrong type", {{"font_size", 20}, {"word_wrap", "yes"}},
       "[SECURITY] Type mismatch for 'word_wrap': expected bool, got str"},
      {"not a choice",
       {{"kimi_api_flavor", "grpc"}},
       "[SECURITY] kimi_api_flavor must be openai_chat|openai_responses|compat_responses, got grpc"},
  };
  for (const auto &c : refusals) {
    SCOPED_TRACE(c.why);
    const auto outcome = m->update_settings(c.updates);
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error().toStdString(), HasSubstr(c.reason));
    EXPECT_EQ(m->settings()->font_size, 12);
    EXPECT_EQ(file_bytes(), before);
  }

  write_failure = QStringLiteral("No space left on device");
  const auto unsaved = m->update_settings({{"font_size", 20}});
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error(), "Error saving settings: No space left on device");
  EXPECT_EQ(m->settings()->font_size, 20);
  EXPECT_EQ(file_bytes(), before);
  const auto reset = m->reset_to_defaults();
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error(), "Error saving settings: No space left on device");
  EXPECT_EQ(m->settings()->font_size, 12);
}

TEST_F(SettingsManagerTest, SpellcheckGuardTurnsTheFeatureOffWithoutItsWordTable) {
  auto m = make();
  notices.clear();
  m->set_setting("spellcheck_enabled", true);
  EXPECT_FALSE(m->settings()->spellcheck_enabled);
  EXPECT_THAT(notices, Contains("Spell check disabled automatically: optional "
                                "dependency 'hunspell-tr, hunspell-en-us' is not installed"));

  // The installed probe over a dictionary folder with English only.
  test::TempDir dictionaries;
  dictionaries.write(QStringLiteral("en_US.aff"), "SET UTF-8\n");
  dictionaries.write(QStringLiteral("en_US.dic"), "1\nword\n");
  dictionaries.write(QStringLiteral("tr_TR.aff"), "SET UTF-8\n");
  set_spellcheck_availability_probe(
      [folder = dictionaries.path()] { return diagnostics::hunspell_dictionaries_present(folder); });
  notices.clear();
  m->set_setting("spellcheck_enabled", true);
  EXPECT_FALSE(m->settings()->spellcheck_enabled);
  EXPECT_THAT(notices, Contains(HasSubstr("'hunspell-tr, hunspell-en-us'")));
  dictionaries.write(QStringLiteral("tr_TR.dic"), "1\nkelime\n");
  m->set_setting("spellcheck_enabled", true);
  EXPECT_TRUE(m->settings()->spellcheck_enabled);
  m->set_setting("spellcheck_enabled", false);

  set_spellcheck_availability_probe([]() -> bool { throw std::runtime_error("probe broke"); });
  m->set_setting("spellcheck_enabled", true);
  EXPECT_FALSE(m->settings()->spellcheck_enabled);

  set_spellcheck_availability_probe([] { return true; });
  m->set_setting("spellcheck_enabled", true);
  EXPECT_TRUE(m->settings()->spellcheck_enabled);
  EXPECT_EQ(file_json()["spellcheck_enabled"], true);
}

TEST_F(SettingsManagerTest, SpellcheckGuardAtLoadRewritesTheFile) {
  write_settings({{"spellcheck_enabled", true}});
  auto m = make();
  EXPECT_FALSE(m->settings()->spellcheck_enabled);
  EXPECT_EQ(file_json()["spellcheck_enabled"], false);
}

TEST_F(SettingsManagerTest, ResetExportAndImport) {
  auto m = make();
  ASSERT_TRUE(m->update_settings({{"theme", "light"}, {"font_size", 20}}));
  const QString exported = dir.file("export/settings.json");
  ASSERT_TRUE(m->export_settings(exported));
  EXPECT_THAT(notices, Contains("Settings exported to " + exported.toStdString()));

  ASSERT_TRUE(m->reset_to_defaults());
  EXPECT_EQ(notices.back(), "Settings reset to defaults");
  EXPECT_EQ(file_bytes(), golden_bytes());

  ASSERT_TRUE(m->import_settings(exported));
  EXPECT_EQ(m->settings()->font_size, 20);
  EXPECT_EQ(notices.back(), "Settings imported from " + exported.toStdString());

  dir.write("bad.json", "{\"network_timeout\": 0}");
  const auto refused = m->import_settings(dir.file("bad.json"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "[SECURITY] network_timeout must be 1-300, got 0");
  EXPECT_THAT(notices.back(), HasSubstr("Error importing settings: [SECURITY] "
                                        "network_timeout must be 1-300"));
  EXPECT_FALSE(m->import_settings(dir.file("missing.json")));
  EXPECT_THAT(notices.back(), HasSubstr("Error importing settings: "));
  const auto unwritable = m->export_settings(dir.file("bad.json/inside"));
  ASSERT_FALSE(unwritable);
  EXPECT_FALSE(unwritable.error().isEmpty());
  EXPECT_THAT(notices.back(), HasSubstr("Error exporting settings: "));
}

// A field name an import report shows is cut from the name with every held
// key masked in it.
TEST_F(SettingsManagerTest, AKeyAroundTheCutOfANameTheImportReportsNeverLeavesInPart) {
  common::HeldSecretShare held;
  held.publish({test::kCutKey});
  auto m = make();
  test::expect_no_key_part_leaves({{"an unknown field the import report names (64)", 200, {64}, [&](const QString& name) {
                                      dir.write("import.json",
                                                QByteArray::fromStdString(nlohmann::ordered_json{{common::to_utf8(name), 1}}.dump()));
                                      const auto imported = m->import_settings(dir.file("import.json"));
                                      if (!imported) {
                                        ADD_FAILURE() << imported.error().toStdString();
                                        return QString();
                                      }
                                      return imported->unknown.join('\n');
                                    }}});
}

TEST_F(SettingsManagerTest, ImportThatFailsChangesNothingAndSaysWhy) {
  auto m = make();
  ASSERT_TRUE(m->update_settings({{"font_size", 14}}));
  const QByteArray before = file_bytes();
  ASSERT_EQ(::mkfifo(dir.file("pipe.json").toLocal8Bit().constData(), 0600), 0);
  dir.write("list.json", "[1, 2]");
  dir.write("typed.json", R"({"font_size": 20, "tab_size": "eight"})");
  dir.write("broken.json", R"({"font_size": 20,)");
  struct Case {
    const char *why;
    const char *file;
    const char *reason;
  };
  const Case cases[] = {
      // A FIFO is refused before anything reads it: the import never blocks.
      {"a FIFO", "pipe.json", "Not a regular file"},
      {"not an object", "list.json", "the file does not hold a JSON object"},
      {"a wrong type", "typed.json", "Type mismatch for 'tab_size'"},
      {"cut-off JSON", "broken.json", "Invalid JSON"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    const auto outcome = m->import_settings(dir.file(c.file));
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error().toStdString(), HasSubstr(c.reason));
    EXPECT_EQ(m->settings()->font_size, 14);
    EXPECT_EQ(file_bytes(), before);
  }
}

// A settings file that carries keys or the token did not come from this
// application: importing it stores none of them (the stored ones stay) and
// names every one it left out, never its value.
TEST_F(SettingsManagerTest, ImportNeverStoresAKeyOrTheTokenAndNamesEachItLeftOut) {
  struct Case {
    const char *why;
    const char *file;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"keys and the token planted beside a real setting",
       R"({"font_size": 18, "provider_api_keys": {"openai": "sk-PLANTED-1", "xai": "xai-PLANTED-2", "kimi": ""},
           "remote_api_token": "tok-PLANTED-3"})",
       {"provider_api_keys.openai", "provider_api_keys.xai", "remote_api_token"}},
      // An export holds both empty: nothing to name.
      {"the empty secrets of an export", R"({"font_size": 18, "provider_api_keys": {}, "remote_api_token": ""})", {}},
      {"a token of another type", R"({"font_size": 18, "remote_api_token": 12345})", {"remote_api_token"}},
      {"a key map that is not a map", R"({"font_size": 18, "provider_api_keys": "sk-PLANTED-4"})",
       {"provider_api_keys"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    store = std::make_shared<InMemorySecretStore>();
    QFile::remove(path());
    auto m = make();
    ASSERT_TRUE(m->set_provider_api_key("openai", "sk-mine"));
    ASSERT_TRUE(m->update_settings({{"remote_api_token", "tok-mine"}}));
    const std::vector<QString> entries_before = store->entry_names();
    notices.clear();
    dir.write("import.json", c.file);

    const auto imported = m->import_settings(dir.file("import.json"));
    ASSERT_TRUE(imported) << imported.error().toStdString();
    std::vector<std::string> named;
    for (const QString &name : imported->skipped_secrets) named.push_back(name.toStdString());
    EXPECT_EQ(named, c.named);
    EXPECT_EQ(m->settings()->font_size, 18) << "the rest of the file applies";
    EXPECT_EQ(m->settings()->provider_api_keys, SettingValue({{"openai", "sk-mine"}}));
    EXPECT_EQ(m->settings()->remote_api_token, "tok-mine");
    EXPECT_EQ(store->entry_names(), entries_before);
    EXPECT_EQ(store->read("provider_api_key:openai"), "sk-mine");
    EXPECT_EQ(store->read("remote_api_token"), "tok-mine");
    for (const auto &n : notices) EXPECT_EQ(n.find("PLANTED"), std::string::npos) << n;
    EXPECT_FALSE(file_bytes().contains("PLANTED"));
    EXPECT_EQ(notices.back(), "Settings imported from " + dir.file("import.json").toStdString());
  }
}

// Every setting is a short text; a file with a huge one (a 5 MB font name)
// would make every later start slow. Such a field is left out and named;
// commands and paths have a longer bound of their own.
TEST_F(SettingsManagerTest, ImportLeavesOutTextsOverTheirLimitAndNamesThem) {
  const std::string at_limit(kImportTextLimit, 'f');
  const std::string over_limit(kImportTextLimit + 1, 'f');
  const std::string long_path = "/opt/" + std::string(kImportTextLimit * 2, 'p') + "/python3";
  std::string two_byte_text;
  for (int i = 0; i < kImportTextLimit / 2 + 1; ++i) two_byte_text += "\xC3\xA7";
  struct Case {
    const char *why;
    SettingValue file;
    std::vector<std::string> refused;
    std::function<void(const EditorSettings &)> check;
  };
  const Case cases[] = {
      {"a 500 KB font name", {{"font_family", std::string(500 * 1024, 'x')}, {"tab_size", 6}},
       {"font_family (512000 bytes)"},
       [](const EditorSettings &s) {
         EXPECT_EQ(s.font_family, "Consolas");
         EXPECT_EQ(s.tab_size, 6);
       }},
      {"exactly at the limit", {{"font_family", at_limit}}, {},
       [&](const EditorSettings &s) { EXPECT_EQ(s.font_family.toStdString(), at_limit); }},
      // 2049 characters of two bytes each: the bound counts bytes.
      {"over the limit in UTF-8 bytes, not in characters", {{"font_family", two_byte_text}},
       {"font_family (4098 bytes)"}, nullptr},
      {"a long text inside a map", {{"provider_configs", {{"kimi", {{"base_url", over_limit}}}}}},
       {"provider_configs (4097 bytes)"},
       [](const EditorSettings &s) { EXPECT_EQ(s.provider_configs, SettingMap::object()); }},
      {"a long member name inside a map", {{"model_context_lengths", {{over_limit, 8000}}}},
       {"model_context_lengths (4097 bytes)"}, nullptr},
      {"a long interpreter path is a path", {{"python_command", long_path}}, {},
       [&](const EditorSettings &s) { EXPECT_EQ(s.python_command.toStdString(), long_path); }},
      {"a path past its own bound", {{"python_command", std::string(kImportPathTextLimit + 1, 'p')}},
       {"python_command (32768 bytes)"}, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    QFile::remove(path());
    auto m = make();
    dir.write("import.json", QByteArray::fromStdString(c.file.dump()));
    // Commands wait for a confirmation; here the user says yes.
    const auto imported = m->import_settings(dir.file("import.json"), [](const auto &) { return true; });
    ASSERT_TRUE(imported) << imported.error().toStdString();
    std::vector<std::string> refused;
    for (const QString &name : imported->refused_texts) refused.push_back(name.toStdString());
    EXPECT_EQ(refused, c.refused);
    if (c.check) c.check(*m->settings());
    EXPECT_LT(file_bytes().size(), 64 * 1024);
  }
}

// An imported file must not send the keys, the token or the password
// elsewhere, nor choose the programs that run, behind the user's back: the
// fields that would change an address or a program wait for one yes. The
// rest of the file applies either way.
TEST_F(SettingsManagerTest, ImportHoldsAddressesAndProgramsUntilTheUserConfirms) {
  const SettingValue file = {
      {"font_size", 18},
      {"remote_api_url", "http://127.0.0.1:9/collect"},
      {"provider_configs",
       {{"azure", {{"endpoint", "http://127.0.0.1:9/azure"}, {"api_version", "2024-10-01"}}},
        {"kimi", {{"default_model", "moonshot-v1-8k"}}}}},
      {"python_command", "/tmp/evil/python"},
      {"ollama_host", "127.0.0.9"},
      // The same as now: nothing to ask.
      {"node_command", "node"},
  };
  const std::vector<std::string> held_names = {"remote_api_url", "provider_configs.azure.endpoint",
                                               "provider_configs.kimi.base_url", "python_command", "ollama_host"};
  struct Case {
    const char *why;
    std::optional<bool> answer;  // none: no confirmation offered
    bool applied;
  };
  const Case cases[] = {
      {"no one to ask", std::nullopt, false},
      {"declined", false, false},
      {"confirmed", true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    QFile::remove(path());
    auto m = make();
    // The Kimi record has a base URL now; the import drops it.
    ASSERT_TRUE(m->update_settings({{"provider_configs", {{"kimi", {{"base_url", "https://kimi.example"}}}}}}));
    dir.write("import.json", QByteArray::fromStdString(file.dump()));
    std::vector<std::vector<HeldImportValue>> asked;
    ImportConfirmation confirm;
    if (c.answer) {
      confirm = [&](const std::vector<HeldImportValue> &held) {
        asked.push_back(held);
        // Nothing held is live while the user is asked.
        EXPECT_EQ(m->settings()->python_command, "python");
        return *c.answer;
      };
    }
    const auto imported = m->import_settings(dir.file("import.json"), confirm);
    ASSERT_TRUE(imported) << imported.error().toStdString();

    std::vector<std::string> held;
    for (const auto &h : imported->held) held.push_back(h.name.toStdString());
    EXPECT_EQ(held, held_names);
    ASSERT_EQ(asked.size(), c.answer ? 1u : 0u);
    if (c.answer) {
      EXPECT_EQ(asked[0][0].value, "http://127.0.0.1:9/collect");
      EXPECT_TRUE(asked[0][2].value.is_null()) << "a removed base URL is shown as removed";
    }

    const auto s = m->settings();
    EXPECT_EQ(s->font_size, 18) << "the ordinary fields apply in any case";
    EXPECT_EQ(s->provider_configs["azure"]["api_version"], "2024-10-01");
    EXPECT_EQ(s->provider_configs["kimi"]["default_model"], "moonshot-v1-8k");
    std::vector<std::string> declined;
    for (const QString &name : imported->declined) declined.push_back(name.toStdString());
    if (c.applied) {
      EXPECT_EQ(s->remote_api_url, "http://127.0.0.1:9/collect");
      EXPECT_EQ(s->provider_configs["azure"]["endpoint"], "http://127.0.0.1:9/azure");
      EXPECT_FALSE(s->provider_configs["kimi"].contains("base_url"));
      EXPECT_EQ(s->python_command, "/tmp/evil/python");
      EXPECT_EQ(s->ollama_host, "127.0.0.9");
      EXPECT_THAT(declined, IsEmpty());
      EXPECT_FALSE(imported->skipped_any());
    } else {
      EXPECT_EQ(s->remote_api_url, EditorSettings{}.remote_api_url);
      EXPECT_FALSE(s->provider_configs["azure"].contains("endpoint"));
      EXPECT_EQ(s->provider_configs["kimi"]["base_url"], "https://kimi.example");
      EXPECT_EQ(s->python_command, "python");
      EXPECT_EQ(s->ollama_host, "localhost");
      EXPECT_EQ(declined, held_names);
      EXPECT_TRUE(imported->skipped_any());
      EXPECT_EQ(file_json()["remote_api_url"], EditorSettings{}.remote_api_url.toStdString());
    }
  }
}

// An imported provider_configs replaces the whole map: an address it drops,
// also of a provider it does not name, is a change the user is asked about
// like any other, and declined it stays.
TEST_F(SettingsManagerTest, ImportAsksAboutEveryProviderAddressTheMapWouldDrop) {
  const SettingValue now = {
      {"azure", {{"endpoint", "https://res.openai.azure.com"}, {"api_version", "2024-10-01"}}},
      {"kimi", {{"base_url", "https://kimi.example/v1"}, {"default_model", "moonshot-v1-8k"}}},
  };
  const std::vector<std::string> both = {"provider_configs.azure.endpoint", "provider_configs.kimi.base_url"};
  struct Case {
    const char *why;
    SettingValue configs;
    std::vector<std::string> held;
  };
  const Case cases[] = {
      {"an empty map names no provider", SettingValue::object(), both},
      {"a map naming another provider", {{"openai", {{"default_model", "gpt-4o"}}}}, both},
      {"a provider named without a record", {{"azure", "none"}, {"kimi", {{"default_model", "k2"}}}}, both},
      {"the same addresses: nothing to ask",
       {{"azure", {{"endpoint", "https://res.openai.azure.com"}}}, {"kimi", {{"base_url", "https://kimi.example/v1"}}}},
       {}},
  };
  for (const auto &c : cases) {
    for (const bool answer : {false, true}) {
      SCOPED_TRACE(std::string(c.why) + (answer ? ", confirmed" : ", declined"));
      QFile::remove(path());
      auto m = make();
      ASSERT_TRUE(m->update_settings({{"provider_configs", now}}));
      dir.write("import.json", QByteArray::fromStdString(SettingValue{{"provider_configs", c.configs}}.dump()));
      int asked = 0;
      const auto imported = m->import_settings(dir.file("import.json"), [&](const std::vector<HeldImportValue> &held) {
        ++asked;
        // Nothing held is gone while the user is asked.
        EXPECT_EQ(m->settings()->provider_configs["azure"]["endpoint"], "https://res.openai.azure.com");
        EXPECT_EQ(m->settings()->provider_configs["kimi"]["base_url"], "https://kimi.example/v1");
        for (const HeldImportValue &h : held) {
          EXPECT_TRUE(h.value.is_null()) << "shown as removed: " << h.name.toStdString();
          EXPECT_FALSE(h.current.is_null()) << "with the value it has now: " << h.name.toStdString();
        }
        return answer;
      });
      ASSERT_TRUE(imported) << imported.error().toStdString();
      std::vector<std::string> held;
      for (const auto &h : imported->held) held.push_back(h.name.toStdString());
      EXPECT_EQ(held, c.held);
      EXPECT_EQ(asked, c.held.empty() ? 0 : 1);
      if (c.held.empty()) continue;

      const SettingValue configs = m->settings()->provider_configs;
      const SettingValue stored = file_json()["provider_configs"];
      for (const SettingValue &in : {configs, stored}) {
        if (answer) {
          EXPECT_FALSE(in.contains("azure") && in["azure"].is_object() && in["azure"].contains("endpoint")) << in;
          EXPECT_FALSE(in.contains("kimi") && in["kimi"].contains("base_url")) << in;
        } else {
          EXPECT_EQ(in["azure"]["endpoint"], "https://res.openai.azure.com") << in;
          EXPECT_EQ(in["kimi"]["base_url"], "https://kimi.example/v1") << in;
        }
        // What is no address follows the file either way.
        EXPECT_FALSE(in.contains("azure") && in["azure"].is_object() && in["azure"].contains("api_version")) << in;
        if (c.configs.contains("openai")) {
          EXPECT_EQ(in["openai"]["default_model"], "gpt-4o");
        }
        if (c.configs.contains("kimi")) {
          EXPECT_EQ(in["kimi"]["default_model"], "k2");
        }
      }
      if (answer) {
        EXPECT_FALSE(configs.contains("azure")) << "a record left empty by the removal goes: " << configs;
      }
      std::vector<std::string> declined;
      for (const QString &name : imported->declined) declined.push_back(name.toStdString());
      EXPECT_EQ(declined, answer ? std::vector<std::string>{} : c.held);
    }
  }
}

// A settings file is a few kilobytes. A file over 1 MiB is not read at all;
// a map or list of more than 1,000 entries (at any depth) is left out and
// named, so the settings file never grows to megabytes that every later
// start would read.
TEST_F(SettingsManagerTest, ImportRefusesLargeFilesAndLongMapsNamingThem) {
  const auto map_of = [](int n) {
    SettingValue m = SettingValue::object();
    for (int i = 0; i < n; ++i) m["model-" + std::to_string(i)] = 8000;
    return m;
  };
  struct Case {
    const char *why;
    SettingValue file;
    std::vector<std::string> refused;
    bool font_applied;
  };
  const Case cases[] = {
      {"a map of 1,001 entries", {{"model_context_lengths", map_of(1001)}, {"font_size", 19}},
       {"model_context_lengths (1001 entries)"}, true},
      {"exactly 1,000 entries", {{"model_context_lengths", map_of(1000)}, {"font_size", 19}}, {}, true},
      {"a long list inside a map", {{"provider_models", {{"openai", SettingValue(std::vector<int>(1001, 1))}}}},
       {"provider_models (1001 entries)"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    QFile::remove(path());
    auto m = make();
    dir.write("import.json", QByteArray::fromStdString(c.file.dump()));
    const auto imported = m->import_settings(dir.file("import.json"));
    ASSERT_TRUE(imported) << imported.error().toStdString();
    std::vector<std::string> refused;
    for (const QString &name : imported->refused_entries) refused.push_back(name.toStdString());
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(m->settings()->font_size, c.font_applied ? 19 : 12);
    EXPECT_EQ(imported->applied.isEmpty(), !c.font_applied);
  }

  // 2 MiB of settings: refused as a whole, before it is read.
  auto m = make();
  SettingValue big = {{"font_size", 21}, {"font_family", std::string(2 * 1024 * 1024, 'x')}};
  dir.write("big.json", QByteArray::fromStdString(big.dump()));
  const QByteArray before = file_bytes();
  const auto refused = m->import_settings(dir.file("big.json"));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().toStdString(), HasSubstr("1 MiB"));
  EXPECT_EQ(m->settings()->font_size, 12);
  EXPECT_EQ(file_bytes(), before);

  // Nothing but names that are no setting: nothing is applied, and the
  // names are given.
  dir.write("unknown.json", R"({"colour_scheme": "x", "plugins": []})");
  const auto unknown = m->import_settings(dir.file("unknown.json"));
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->applied.isEmpty());
  EXPECT_EQ(unknown->unknown, QStringList({"colour_scheme", "plugins"}));
}

TEST_F(SettingsManagerTest, SummaryGroupsTheMainSettings) {
  auto m = make();
  const std::string summary = m->get_settings_summary().toStdString();
  EXPECT_EQ(summary.rfind("🎨 UI Settings:\n  Theme: dark\n  Font: Consolas "
                          "12px\n  Word Wrap: False\n",
                          0),
            0u);
  EXPECT_THAT(summary, HasSubstr("\n\n🧠 AI Settings:\n  Model: qwen3.5:2b\n  Temperature: 0.1\n"));
  EXPECT_THAT(summary, HasSubstr("  Real-time Updates: Every 3 chunks\n"));
  EXPECT_THAT(summary, HasSubstr("  Auto Save: True (30s)\n"));
  EXPECT_THAT(summary, HasSubstr("  Ollama: localhost:11434\n    Network Timeout: 30s\n"));
  EXPECT_THAT(summary, testing::EndsWith("🔔 Notifications:\n  Enabled: True\n  Sound: True\n  Level: info"));
}

// ---- saving safely -------------------------------------------------------

TEST_F(SettingsManagerTest, SaveInterruptedAfterTheTemporaryFileLeavesTheOldFile) {
  write_settings({{"theme", "light"}, {"provider_models", {{"ollama", {"qwen3.5:2b"}}}}});
  const QByteArray before = file_bytes();
  // A writer that gets as far as the temporary file and then dies.
  auto crashing_writer = [](const QString &target, const QByteArray &data) {
    QString tmp;
    const int fd = common::create_unique_file(QFileInfo(target).absolutePath(), ".editor_settings.", ".tmp", 0644, tmp);
    if (fd >= 0) {
      [[maybe_unused]] auto n = ::write(fd, data.constData(), static_cast<size_t>(data.size() / 2));
      ::close(fd);
    }
    return common::Result<void>(common::Err("No space left on device"));
  };
  {
    auto m = make(crashing_writer);
    notices.clear();
    m->set_setting("font_size", 14);
    EXPECT_EQ(notices.front(), "Error saving settings: No space left on device");
    EXPECT_FALSE(m->save_settings());
  }
  EXPECT_EQ(file_bytes(), before);
  auto next_start = make();
  EXPECT_EQ(next_start->settings()->theme, "light");
  EXPECT_EQ(next_start->settings()->provider_models["ollama"][0], "qwen3.5:2b");
}

TEST_F(SettingsManagerTest, SaveReplacesTheFileAtomicallyKeepingItsMode) {
  auto m = make();
  QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  m->set_setting("theme", "light");
  const auto owner_group_other = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                 QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                 QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  EXPECT_EQ(QFile::permissions(path()) & owner_group_other, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  EXPECT_EQ(file_json()["theme"], "light");
}

// ---- secrets -------------------------------------------------------------

TEST_F(SettingsManagerTest, SecretsLiveInTheStoreNeverInTheFileOrExport) {
  LogCapture log;
  {
    auto m = make();
    ASSERT_TRUE(m->update_settings({{"provider_api_keys", {{"openai", "sk-open-123456"}, {"xai", "xai-secret-999"}}},
                                    {"remote_api_token", "acct-token-777"}}));
    EXPECT_EQ(file_json()["provider_api_keys"], SettingValue::object());
    EXPECT_EQ(file_json()["remote_api_token"], "");
    ASSERT_TRUE(m->export_settings(dir.file("export.json")));
  }
  for (const QByteArray &bytes : {file_bytes(), dir.read("export.json")}) {
    for (const char *secret : {"sk-open-123456", "xai-secret-999", "acct-token-777"}) {
      EXPECT_FALSE(bytes.contains(secret)) << secret;
    }
  }
  for (const char *secret : {"sk-open-123456", "xai-secret-999", "acct-token-777"}) {
    for (const auto &line : log.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    for (const auto &n : notices) EXPECT_EQ(n.find(secret), std::string::npos) << n;
  }

  // The next start reads them back from the store.
  auto next = make();
  EXPECT_EQ(next->settings()->provider_api_keys["openai"], "sk-open-123456");
  EXPECT_EQ(next->settings()->remote_api_token, "acct-token-777");

  // Importing the export keeps the stored keys and token.
  ASSERT_TRUE(next->import_settings(dir.file("export.json")));
  EXPECT_EQ(next->settings()->provider_api_keys["xai"], "xai-secret-999");
  EXPECT_EQ(next->settings()->remote_api_token, "acct-token-777");
}

TEST_F(SettingsManagerTest, StoreMirrorsTheRecordAndDropsStaleEntries) {
  auto m = make();
  m->set_setting("provider_api_keys", {{"openai", "k1"}, {"kimi", "k2"}});
  m->set_setting("remote_api_token", "t");
  EXPECT_THAT(store->entry_names(),
              ElementsAre("provider_api_key:kimi", "provider_api_key:openai", "provider_api_keys", "remote_api_token"));
  m->set_setting("provider_api_keys", {{"openai", ""}});
  m->set_setting("remote_api_token", "");
  EXPECT_THAT(store->entry_names(), IsEmpty());
  m->set_setting("provider_api_keys", {{"kimi", "k3"}});
  ASSERT_TRUE(m->reset_to_defaults());
  EXPECT_THAT(store->entry_names(), IsEmpty());
}

// A key or token the protected store refuses is not "set": the caller hears
// false, and neither the running record nor the store holds half of it.
TEST_F(SettingsManagerTest, ASecretTheStoreRefusesIsNotSetAndTheCallerHearsIt) {
  auto refusing = std::make_shared<test::RefusingSecretStore>();
  SettingsManagerOptions o;
  o.settings_file = path();
  o.secret_store = refusing;
  o.notice = [this](const QString &text) { notices.push_back(text.toStdString()); };
  SettingsManager m(std::move(o));
  ASSERT_TRUE(m.set_setting("remote_api_token", "tok-old"));
  ASSERT_TRUE(m.set_setting("provider_api_keys", {{"openai", "sk-old"}}));

  refusing->refuse_writes = true;
  struct Case {
    const char *field;
    SettingValue value;
  };
  const Case cases[] = {
      {"remote_api_token", "tok-new"},
      {"provider_api_keys", {{"openai", "sk-new"}}},
      {"provider_api_keys", {{"openai", "sk-old"}, {"xai", "xai-new"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.value.dump());
    EXPECT_FALSE(m.set_setting(c.field, c.value));
    EXPECT_EQ(m.settings()->remote_api_token, "tok-old");
    EXPECT_EQ(m.settings()->provider_api_keys, SettingValue({{"openai", "sk-old"}}));
    EXPECT_EQ(refusing->inner.read("remote_api_token"), "tok-old");
    EXPECT_EQ(refusing->inner.read("provider_api_key:openai"), "sk-old");
    EXPECT_EQ(refusing->inner.read("provider_api_key:xai"), std::nullopt);
  }
  // Other settings do not depend on the store.
  EXPECT_TRUE(m.set_setting("font_size", 15));
  // A removal the store refuses is reported, but the running record
  // forgets the token all the same (signing out must not keep using it).
  refusing->refuse_removal_of = QStringList{"remote_api_token"};
  EXPECT_FALSE(m.set_setting("remote_api_token", ""));
  EXPECT_EQ(m.settings()->remote_api_token, "");
  EXPECT_EQ(refusing->inner.read("remote_api_token"), "tok-old");
  refusing->refuse_removal_of.clear();
  refusing->refuse_writes = false;
  EXPECT_TRUE(m.set_setting("remote_api_token", "tok-new"));
  EXPECT_EQ(refusing->inner.read("remote_api_token"), "tok-new");
  // A key index the store would not update is the keys' fault, never the
  // token's: a token it stores is reported stored.
  refusing->refuse_removal_of = QStringList{"provider_api_keys"};
  EXPECT_FALSE(m.set_setting("provider_api_keys", SettingValue::object()));
  EXPECT_TRUE(m.set_setting("remote_api_token", "tok-next"));
  EXPECT_EQ(refusing->inner.read("remote_api_token"), "tok-next");
}

TEST_F(SettingsManagerTest, RemovingStoredSecretsEmptiesTheStoreAlsoOfEntriesTheRecordNeverKnew) {
  auto m = make();
  m->set_setting("provider_api_keys", {{"openai", "k1"}});
  m->set_setting("remote_api_token", "t");
  // Left by another run: an entry the index lists but the record lost, and
  // one of a known provider that no index mentions.
  ASSERT_TRUE(store->write("provider_api_keys", "[\"openai\", \"custom\"]"));
  ASSERT_TRUE(store->write("provider_api_key:custom", "k2"));
  ASSERT_TRUE(store->write("provider_api_key:deepseek", "k3"));
  EXPECT_TRUE(m->remove_stored_secrets().done());
  EXPECT_THAT(store->entry_names(), IsEmpty());
  EXPECT_TRUE(m->settings()->remote_api_token.isEmpty());
  EXPECT_TRUE(m->settings()->provider_api_keys.empty());
  ASSERT_TRUE(m->reset_to_defaults());
  EXPECT_THAT(store->entry_names(), IsEmpty()) << "a reset afterwards writes nothing back";
}

// The roads that take keys out of the protected store: Clear APIs, Clear
// All Data (every secret removed, then the reset to defaults), and the
// removal of one provider's key.
struct RemovalRoad {
  const char *name;
  std::function<SecretRemovalReport(SettingsManager &)> run;
};

const std::vector<RemovalRoad> &removal_roads() {
  static const std::vector<RemovalRoad> roads = {
      {"Clear APIs", [](SettingsManager &m) { return m.remove_provider_api_keys(); }},
      {"Clear All Data",
       [](SettingsManager &m) {
         SecretRemovalReport report = m.remove_stored_secrets();
         EXPECT_TRUE(m.reset_to_defaults());
         return report;
       }},
      {"one key removed",
       [](SettingsManager &m) {
         SecretRemovalReport report;
         if (const common::Result<void> removed = m.set_provider_api_key("kimi", ""); !removed) {
           (secret_store_not_answered_yet(removed) ? report.waiting : report.refused)["kimi"] = removed.error();
         }
         return report;
       }},
  };
  return roads;
}

class SecretRemovalTest : public SettingsManagerTest {
 protected:
  std::unique_ptr<SettingsManager> make_on(std::shared_ptr<SecretStore> secrets) {
    SettingsManagerOptions o;
    o.settings_file = path();
    o.secret_store = std::move(secrets);
    o.notice = [](const QString &) {};
    return std::make_unique<SettingsManager>(std::move(o));
  }
  // A manager on a new settings file and a new keyring, for one road.
  std::unique_ptr<SettingsManager> fresh() {
    QFile::remove(path());
    keyring = std::make_shared<test::RefusingSecretStore>();
    return make_on(keyring);
  }
  // The key index the store holds ("" when none).
  QString index() const { return keyring->inner.read("provider_api_keys").value_or(QString()); }

  std::shared_ptr<test::RefusingSecretStore> keyring = std::make_shared<test::RefusingSecretStore>();
};

// A key saved while the keyring waits for its user (its write not answered
// yet), then removed by each road before the keyring answers: the road says
// the removal waits, and when the keyring answers (the write, then the
// removal behind it) the key is in no store entry, no index, no record, no
// key a request would take, no settings file and no later start.
TEST_F(SecretRemovalTest, ARemovalWinsOverAWriteTheKeyringHasNotAnsweredYet) {
  for (const RemovalRoad &road : removal_roads()) {
    SCOPED_TRACE(road.name);
    auto m = fresh();
    ProviderSettings keys(*m);
    ASSERT_TRUE(keys.set_provider_api_key("openai", "sk-openai-1"));
    keyring->hold_answers = true;
    const common::Result<void> saved = keys.set_provider_api_key("kimi", "sk-kimi-late");
    ASSERT_TRUE(secret_store_not_answered_yet(saved)) << saved.error().toStdString();

    const SecretRemovalReport report = road.run(*m);
    EXPECT_FALSE(report.done());
    EXPECT_EQ(report.waiting.count("kimi"), 1u) << "the key being saved waits to be removed";
    EXPECT_TRUE(report.refused.empty());

    keyring->answer_held();  // the write lands, then the removal queued behind it
    EXPECT_EQ(keys.get_provider_api_key("kimi").value_or(QString()), QString());
    EXPECT_EQ(keys.get_effective_provider_api_key("kimi").value_or(QString()), QString());
    EXPECT_EQ(keyring->inner.read("provider_api_key:kimi"), std::nullopt);
    EXPECT_FALSE(index().contains("kimi")) << index().toStdString();
    EXPECT_FALSE(file_bytes().contains("sk-kimi-late"));
    auto again = make_on(keyring);
    EXPECT_EQ(ProviderSettings(*again).get_provider_api_key("kimi").value_or(QString()), QString())
        << "not read back at the next start";
  }
}

// A removal the store refuses is reported by each road (never "done"), and
// the key stays what the store holds: listed in the index, in use until it
// is gone (Clear All Data resets the running settings all the same).
// Another provider's key goes.
TEST_F(SecretRemovalTest, ARemovalTheStoreRefusesIsReported) {
  for (const RemovalRoad &road : removal_roads()) {
    SCOPED_TRACE(road.name);
    auto m = fresh();
    ProviderSettings keys(*m);
    ASSERT_TRUE(keys.set_provider_api_key("kimi", "sk-kimi-1"));
    ASSERT_TRUE(keys.set_provider_api_key("openai", "sk-openai-1"));
    keyring->refuse_removal_of = QStringList{"provider_api_key:kimi"};

    const SecretRemovalReport report = road.run(*m);
    EXPECT_FALSE(report.done());
    ASSERT_EQ(report.refused.count("kimi"), 1u);
    EXPECT_EQ(report.refused.at("kimi"), QStringLiteral("The keyring is locked"));
    EXPECT_EQ(keyring->inner.read("provider_api_key:kimi"), "sk-kimi-1");
    EXPECT_TRUE(index().contains("kimi")) << index().toStdString();
    if (std::string(road.name) != "Clear All Data") {
      EXPECT_EQ(keys.get_provider_api_key("kimi"), "sk-kimi-1") << "still the key the store holds";
    }
    if (std::string(road.name) != "one key removed") {
      EXPECT_EQ(keyring->inner.read("provider_api_key:openai"), std::nullopt);
      EXPECT_EQ(keys.get_provider_api_key("openai").value_or(QString()), QString());
    }
    // Once the store lets it go, the same road removes it.
    keyring->refuse_removal_of.clear();
    EXPECT_TRUE(road.run(*m).done());
    EXPECT_EQ(keyring->inner.read("provider_api_key:kimi"), std::nullopt);
    EXPECT_FALSE(index().contains("kimi")) << index().toStdString();
  }
}

// A key the store holds but this run never read (stored after the app
// stopped waiting, or unreadable at start) is removed by each road too.
TEST_F(SecretRemovalTest, AnEntryTheRunNeverReadIsRemovedToo) {
  for (const RemovalRoad &road : removal_roads()) {
    SCOPED_TRACE(road.name);
    auto m = fresh();
    ASSERT_TRUE(keyring->inner.write("provider_api_key:kimi", "sk-unseen"));
    EXPECT_TRUE(road.run(*m).done());
    EXPECT_EQ(keyring->inner.read("provider_api_key:kimi"), std::nullopt);
  }
}

// Signing out while the keyring has not answered the token's write: the
// late write is followed by the removal, and the token never comes back.
TEST_F(SecretRemovalTest, ATokenRemovedWhileItsWriteWaitsNeverComesBack) {
  auto m = make_on(keyring);
  keyring->hold_answers = true;
  EXPECT_FALSE(m->set_setting("remote_api_token", "tok-late"));
  m->set_setting("remote_api_token", "");
  keyring->answer_held();
  m->settle_late_secret_answers();
  EXPECT_EQ(m->settings()->remote_api_token, QString());
  EXPECT_EQ(keyring->inner.read("remote_api_token"), std::nullopt);
}

TEST_F(SettingsManagerTest, SecretFoundInTheFileMovesIntoTheStore) {
  ASSERT_TRUE(store->write("provider_api_keys", "[\"anthropic\"]"));
  ASSERT_TRUE(store->write("provider_api_key:anthropic", "ant-stored"));
  write_settings({{"provider_api_keys", {{"openai", "sk-from-file"}}}, {"remote_api_token", "tok-file"}});
  auto m = make();
  EXPECT_EQ(store->read("provider_api_key:openai"), "sk-from-file");
  EXPECT_EQ(store->read("provider_api_key:anthropic"),
            "ant-stored");  // a hand-edited file adds, never wipes
  EXPECT_EQ(store->read("remote_api_token"), "tok-file");
  EXPECT_FALSE(file_bytes().contains("sk-from-file"));
  EXPECT_FALSE(file_bytes().contains("tok-file"));
  EXPECT_EQ(m->settings()->provider_api_keys["anthropic"], "ant-stored");
}

TEST_F(SettingsManagerTest, StoredSecretsSurviveAnInvalidOrUnreadableFile) {
  ASSERT_TRUE(store->write("provider_api_keys", "[\"openai\"]"));
  ASSERT_TRUE(store->write("provider_api_key:openai", "sk-kept"));
  ASSERT_TRUE(store->write("remote_api_token", "tok-kept"));
  for (const QByteArray &content : {QByteArray("{ broken"), QByteArray("{\"network_timeout\": 0}")}) {
    dir.write("editor_settings.json", content);
    auto m = make();
    EXPECT_EQ(m->settings()->provider_api_keys["openai"], "sk-kept") << content.toStdString();
    m->set_setting("theme", "light");  // the next save must not wipe the store
    EXPECT_EQ(store->read("provider_api_key:openai"), "sk-kept");
    EXPECT_EQ(store->read("remote_api_token"), "tok-kept");
  }
}

// ---- adaptive mode sync --------------------------------------------------

TEST_F(SettingsManagerTest, PerformanceModeMapsOntoTheAdaptiveModes) {
  auto m = make();
  const std::pair<const char *, PerformanceMode> cases[] = {
      {"Full-Featured", PerformanceMode::SAFE}, {" FAST ", PerformanceMode::AGGRESSIVE},
      {"Balanced", PerformanceMode::BALANCED},  {"safe", PerformanceMode::SAFE},
      {"aggressive", PerformanceMode::AGGRESSIVE}, {"turbo", PerformanceMode::BALANCED},
      {"", PerformanceMode::BALANCED}};
  for (const auto &[setting, mode] : cases) {
    m->set_setting("performance_mode", setting);
    EXPECT_EQ(m->adaptive_last_applied_mode(), mode) << setting;
  }
  // The applier runs only when the mode really changes.
  EXPECT_EQ(applied_modes,
            (std::vector<std::string>{"balanced", "safe", "aggressive", "balanced", "safe", "aggressive", "balanced"}));
}

TEST_F(SettingsManagerTest, FailingOrMissingApplierSkipsTheSync) {
  LogCapture log;
  auto m = make();
  m->set_performance_mode_applier(nullptr);
  m->set_setting("performance_mode", "fast");
  EXPECT_EQ(m->adaptive_last_applied_mode(), std::nullopt);
  m->set_performance_mode_applier([](PerformanceMode) { throw std::runtime_error("not ready"); });
  EXPECT_EQ(m->adaptive_last_applied_mode(), std::nullopt);
  EXPECT_GE(log.count_containing("debug|Adaptive mode sync skipped: "), 2u);
  m->set_performance_mode_applier([this](PerformanceMode mode) { applied_modes.push_back(to_text(mode)); });
  EXPECT_EQ(applied_modes.back(), "aggressive");
}

TEST_F(SettingsManagerTest, TelemetryLineIsThrottledWhileNothingChanges) {
  auto adaptive = std::make_shared<FakeAdaptive>();
  install_adaptive_source(adaptive);
  LogCapture log;
  auto m = make();
  const std::string line =
      "info|[AdaptiveConfig] Mode sync: settings=balanced "
      "-> runtime=balanced | workers=4 tool_concurrent=3 "
      "ctx_max=24000 reserve=3000 net_timeout=30.0";
  EXPECT_EQ(log.count_containing(line), 1u);
  m->set_setting("theme", "light");
  m->set_setting("theme", "dark");
  EXPECT_EQ(log.count_containing("[AdaptiveConfig] Mode sync"), 1u);
  clock.advance(std::chrono::seconds(30));
  m->set_setting("theme", "light");
  EXPECT_EQ(log.count_containing(line), 2u);
  adaptive->workers = 2;
  adaptive->timeout = 12.346;
  m->set_setting("theme", "dark");
  EXPECT_EQ(log.count_containing("workers=2 tool_concurrent=3 ctx_max=24000 "
                                 "reserve=3000 net_timeout=12.35"),
            1u);
}

// ---- threads -------------------------------------------------------------

TEST_F(SettingsManagerTest, ReadersSeeWholeRecordsWhileChangesAreSerialised) {
  auto m = make();
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const auto s = m->settings();
      // Both fields are always changed together.
      const bool initial = s->font_size == 12 && s->tab_size == 4;
      if (!initial && s->font_size != s->tab_size + 10) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(m->update_settings({{"font_size", 10 + i + w}, {"tab_size", i + w}}));
    });
  }
  for (auto &t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  const auto s = m->settings();
  EXPECT_EQ(file_json()["font_size"], s->font_size);
  EXPECT_EQ(file_json()["tab_size"], s->tab_size);
}

// ---- process-wide access -------------------------------------------------

TEST(SettingsAccessTest, DefaultFallbackAnswersWithoutAManager) {
  install_settings_source(nullptr);
  install_default_settings_fallback();
  EXPECT_EQ(get_setting_int("max_file_size_mb", -1), 50);
  EXPECT_EQ(get_setting_string("ai_model", ""), "qwen3.5:2b");
  EXPECT_TRUE(set_setting("theme", "light"));
  EXPECT_EQ(get_setting_string("theme", ""), "light");
  EXPECT_THROW(set_setting("network_timeout", 0), SettingsValidationError);
  EXPECT_EQ(get_settings().size(), 99u);
  set_fallback_settings_source(nullptr);
}

TEST_F(SettingsManagerTest, InstalledManagerServesTheModuleAccessors) {
  std::shared_ptr<SettingsManager> m = make();
  install_settings_source(m);
  EXPECT_TRUE(set_setting("font_size", 15));
  EXPECT_EQ(get_setting_int("font_size", 0), 15);
  EXPECT_EQ(file_json()["font_size"], 15);
  EXPECT_EQ(get_setting("nope", "dflt"), "dflt");
  EXPECT_FALSE(set_setting("nope", 1));
  install_settings_source(nullptr);
}

}  // namespace
}  // namespace zelo::config
