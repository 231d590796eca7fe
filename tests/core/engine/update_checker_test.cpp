#include "core/engine/update_checker.h"

#include <QFile>
#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace zelo;
using nlohmann::ordered_json;

namespace {
class ScriptedUpdateChecker final : public engine::UpdateChecker {
 public:
  using UpdateChecker::UpdateChecker;
  ordered_json reply = {{"success", false}, {"error", "Connection timeout. Please try again."}};
  int calls = 0;
  ordered_json check_for_updates() override {
    ++calls;
    return reply;
  }
};
}  // namespace

class UpdateCheckTest : public zelo::test::TempProjectTest {
 protected:
  zelo::test::FakeClock clock;
};

TEST_F(UpdateCheckTest, GatingByStoredTime) {
  ScriptedUpdateChecker checker(project.path(), clock);
  const double now = 1767225600.0;
  clock.set_unix_seconds(now);
  struct Case {
    const char* stored;  // nullptr: no file
    bool due;
  } cases[] = {
      {nullptr, true},
      {"abc", true},
      {"1.5", true},  // not a whole number
      {"1767139560", false},  // 23.9 hours ago
      {"1767139200", true},   // exactly 24.0 hours ago
      {" 1767222000\n", false},
  };
  for (const auto& c : cases) {
    QFile::remove(project.file("last_update_check.txt"));
    if (c.stored) project.write("last_update_check.txt", c.stored);
    EXPECT_EQ(checker.should_check_for_updates(24), c.due) << (c.stored ? c.stored : "(missing)");
  }
}

TEST_F(UpdateCheckTest, SecondStartWithin24HoursMakesNoRequestEvenAfterFailure) {
  ScriptedUpdateChecker checker(project.path(), clock);
  int notified = 0;
  EXPECT_TRUE(engine::check_updates(checker, [&](const ordered_json&) { ++notified; }));
  EXPECT_EQ(checker.calls, 1);
  EXPECT_TRUE(project.exists("last_update_check.txt"));
  clock.advance(std::chrono::hours(23));
  EXPECT_FALSE(engine::check_updates(checker, [&](const ordered_json&) { ++notified; }));
  EXPECT_EQ(checker.calls, 1);
  clock.advance(std::chrono::hours(1));
  EXPECT_TRUE(engine::check_updates(checker, [&](const ordered_json&) { ++notified; }));
  EXPECT_EQ(checker.calls, 2);
  EXPECT_EQ(notified, 0);
}

TEST_F(UpdateCheckTest, NotifiesOnlyOnSuccessWithUpdate) {
  struct Case {
    ordered_json reply;
    bool notify;
    bool records_time;
  } cases[] = {
      {{{"success", true}, {"has_update", true}, {"latest_version", "1.1.0"}}, true, true},
      {{{"success", false}, {"has_update", true}}, false, true},
      {{{"success", true}, {"has_update", false}}, false, true},
      {ordered_json::array({1, 2}), false, false},  // not an object: nothing recorded
      {"text", false, false},
  };
  for (const auto& c : cases) {
    QFile::remove(project.file("last_update_check.txt"));
    ScriptedUpdateChecker checker(project.path(), clock);
    checker.reply = c.reply;
    ordered_json shown;
    engine::check_updates(checker, [&](const ordered_json& r) { shown = r; });
    EXPECT_EQ(!shown.is_null(), c.notify) << c.reply.dump();
    if (c.notify) {
      EXPECT_EQ(shown, c.reply);
    }
    EXPECT_EQ(project.exists("last_update_check.txt"), c.records_time) << c.reply.dump();
  }
}

TEST_F(UpdateCheckTest, StoredTimeIsWholeSeconds) {
  ScriptedUpdateChecker checker(project.path(), clock);
  clock.set_unix_seconds(1767225600.75);
  checker.set_last_check_time();
  EXPECT_EQ(project.read("last_update_check.txt"), QByteArray("1767225600"));
}
