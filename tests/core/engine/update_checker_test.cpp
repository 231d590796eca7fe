#include "core/engine/update_checker.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <gtest/gtest.h>

#include "core/common/owned_thread.h"
#include "core/common/stop_event.h"
#include "core/engine/http_update_checker.h"
#include "support/fake_clock.h"
#include "support/hang_guard.h"
#include "support/loopback_http_server.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"

using namespace zelo;
using nlohmann::ordered_json;

namespace {
class ScriptedUpdateChecker final : public engine::UpdateChecker {
 public:
  using UpdateChecker::UpdateChecker;
  ordered_json reply = {{"success", false}, {"error", "Connection timeout. Please try again."}};
  int calls = 0;
  ordered_json check_for_updates(const common::StopEvent*) override {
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
    std::optional<QString> read;  // what get_last_check_time gives
  } cases[] = {
      {nullptr, true, std::nullopt},
      {"", true, QString()},
      {"abc", true, "abc"},
      {"1.5", true, "1.5"},  // not a whole number
      {"1767139560", false, "1767139560"},  // 23.9 hours ago
      {"1767139200", true, "1767139200"},   // exactly 24.0 hours ago
      {" 1767222000\n", false, "1767222000"},
  };
  for (const auto& c : cases) {
    QFile::remove(project.file("last_update_check.txt"));
    if (c.stored) project.write("last_update_check.txt", c.stored);
    EXPECT_EQ(checker.should_check_for_updates(24), c.due) << (c.stored ? c.stored : "(missing)");
    EXPECT_EQ(checker.get_last_check_time(), c.read) << (c.stored ? c.stored : "(missing)");
  }
  // A folder in the file's place cannot be read: no stored time.
  QFile::remove(project.file("last_update_check.txt"));
  QDir().mkpath(project.file("last_update_check.txt"));
  EXPECT_EQ(checker.get_last_check_time(), std::nullopt);
  EXPECT_TRUE(checker.should_check_for_updates(24));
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

// The update service over HTTP, against a loopback stand-in.
class HttpUpdateCheckTest : public UpdateCheckTest {
 protected:
  engine::UpdateServiceOptions options(const std::string& base, long reply_timeout_ms = 10000) const {
    engine::UpdateServiceOptions o;
    o.url = QString::fromStdString(base) + "/api/update.php";
    o.reply_timeout_ms = reply_timeout_ms;
    return o;
  }
  zelo::test::LoopbackHttpServer server;
};

TEST_F(HttpUpdateCheckTest, TheCheckAsksWithActionAndVersionAndHandsTheReplyOn) {
  const std::string reply =
      R"({"success":true,"has_update":true,"latest_version":"1.2.0","download_url":"https://example.org/z.deb",)"
      R"("extra":[1]})";
  server.route("GET", "/api/update.php", zelo::test::ScriptedReply::json(reply));
  engine::HttpUpdateChecker checker(project.path(), options(server.base_url()), clock);
  const ordered_json result = checker.check_for_updates();
  EXPECT_EQ(result, ordered_json::parse(reply));
  EXPECT_EQ(checker.last_reply(), result);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].target, "/api/update.php?action=check&version=1.0.0");

  // A replaced version is sent whole: the service reads the query as a
  // form, where a bare "+" would be a blank and "&" a new field.
  EXPECT_EQ(checker.get_current_version(), "1.0.0");
  checker.set_current_version(QStringLiteral("2.0.0-beta+1 &x=y"));
  EXPECT_EQ(checker.get_current_version(), "2.0.0-beta+1 &x=y");
  checker.check_for_updates();
  EXPECT_EQ(server.requests().at(1).target, "/api/update.php?action=check&version=2.0.0-beta%2B1%20%26x%3Dy");
}

TEST_F(HttpUpdateCheckTest, FailureRecordsTable) {
  server.route("GET", "/api/update.php/503", zelo::test::ScriptedReply::json("{}", 503));
  server.route("GET", "/api/update.php/text", zelo::test::ScriptedReply::json("<html>maintenance</html>"));
  server.route("GET", "/api/update.php/list", zelo::test::ScriptedReply::json("[1,2]"));
  zelo::test::SilentListener silent;
  const std::string closed = "http://127.0.0.1:" + std::to_string(zelo::test::closed_loopback_port());
  struct Case {
    std::string url;
    const char* error;
  } cases[] = {
      {server.base_url() + "/api/update.php/503", "HTTP 503"},
      {server.base_url() + "/api/update.php/text", "Invalid response from server."},
      {server.base_url() + "/api/update.php/list", "Invalid response from server."},
      {closed + "/api/update.php", "Cannot connect to update server. Please check your internet connection."},
      {"http://127.0.0.1:" + std::to_string(silent.port()) + "/api/update.php",
       "Connection timeout. Please try again."},
  };
  for (const auto& c : cases) {
    engine::UpdateServiceOptions o;
    o.url = QString::fromStdString(c.url);
    // Only the silent server is meant to run into the time-out; every other
    // reply gets the hang guard, so a busy machine cannot turn it into one.
    const bool silent_one = c.url.find(":" + std::to_string(silent.port()) + "/") != std::string::npos;
    o.reply_timeout_ms = silent_one ? 300 : std::chrono::milliseconds(zelo::test::kHangGuard).count();
    engine::HttpUpdateChecker checker(project.path(), o, clock);
    EXPECT_EQ(checker.check_for_updates(), (ordered_json{{"success", false}, {"error", c.error}})) << c.url;
    EXPECT_TRUE(checker.last_reply().is_null()) << c.url;
  }
}

// Closing the application while the start-up check waits for a service that
// never answers ends the check at once, and it does not count as run: the
// next start asks again.
TEST_F(HttpUpdateCheckTest, AStopEndsAWaitingStartupCheckWithoutRecordingIt) {
  zelo::test::SilentListener silent;
  engine::UpdateServiceOptions o;
  o.url = QStringLiteral("http://127.0.0.1:%1/api/update.php").arg(silent.port());
  o.connect_timeout_ms = 600000;
  o.reply_timeout_ms = 600000;
  engine::HttpUpdateChecker checker(project.path(), o, clock);
  common::StopEvent stop;
  std::atomic<bool> ran{true};
  common::OwnedThread check("update_check", [&](const common::StopEvent&) {
    ran = engine::check_updates(checker, [](const ordered_json&) { ADD_FAILURE() << "nothing to show"; }, &stop);
  });
  stop.set();
  check.stop_and_join();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(project.exists("last_update_check.txt"));
}

TEST_F(HttpUpdateCheckTest, TheServiceAddressFollowsTheConfigurationServiceOrigin) {
  struct Case {
    const char* remote_api_url;
    const char* update_url;
  } cases[] = {
      {"https://zelonet.example/api/model_config.php", "https://zelonet.example/api/update.php"},
      {"http://127.0.0.1:8123/x/api/model_config.php?y=1", "http://127.0.0.1:8123/api/update.php"},
      {"", "https://zelonet.example/api/update.php"},
      {"ftp://files.example/x", "https://zelonet.example/api/update.php"},
      {"not a url", "https://zelonet.example/api/update.php"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::update_url_for(c.remote_api_url), c.update_url) << c.remote_api_url;
}

TEST_F(HttpUpdateCheckTest, DownloadRequestIsAFormPost) {
  server.route("POST", "/api/update.php",
               zelo::test::ScriptedReply::json(R"({"success":true,"download_url":"https://e.org/z","file_size":9})"));
  engine::HttpUpdateChecker checker(project.path(), options(server.base_url()), clock);
  EXPECT_EQ(checker.get_download_url("1.2.0")["file_size"], 9);
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.body, "action=download&version=1.2.0");
  checker.get_download_url("1.3.0+rc&a=b");
  EXPECT_EQ(server.requests().at(1).body, "action=download&version=1.3.0%2Brc%26a%3Db");
  engine::UpdateServiceOptions closed;
  closed.url = QStringLiteral("http://127.0.0.1:%1/api/update.php").arg(zelo::test::closed_loopback_port());
  engine::HttpUpdateChecker offline(project.path(), closed, clock);
  EXPECT_EQ(offline.get_download_url("1.2.0")["error"], "Cannot connect to update server.");
}

// The start-up road with the real checker: at most one request a day, the
// time written after every check, a dialog only for a real update.
TEST_F(HttpUpdateCheckTest, StartupRoadAsksAtMostOnceADay) {
  server.route("GET", "/api/update.php",
               zelo::test::ScriptedReply::json(R"({"success":true,"has_update":true,"latest_version":"1.1.0"})"));
  engine::HttpUpdateChecker checker(project.path(), options(server.base_url()), clock);
  clock.set_unix_seconds(1767225600.0);
  std::vector<ordered_json> shown;
  const auto notify = [&](const ordered_json& info) { shown.push_back(info); };

  EXPECT_TRUE(engine::check_updates(checker, notify));  // no file yet
  EXPECT_EQ(project.read("last_update_check.txt"), QByteArray("1767225600"));
  clock.advance(std::chrono::hours(23));
  EXPECT_FALSE(engine::check_updates(checker, notify));
  clock.advance(std::chrono::hours(1));
  EXPECT_TRUE(engine::check_updates(checker, notify));
  EXPECT_EQ(server.request_count("/api/update.php"), 2u);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["latest_version"], "1.1.0");

  project.write("last_update_check.txt", "garbage");
  EXPECT_TRUE(engine::check_updates(checker, notify));
  EXPECT_EQ(project.read("last_update_check.txt"), QByteArray("1767312000"));
  EXPECT_EQ(server.request_count("/api/update.php"), 3u);

  // Unreachable: nothing shown, the time still written.
  engine::UpdateServiceOptions closed;
  closed.url = QStringLiteral("http://127.0.0.1:%1/api/update.php").arg(zelo::test::closed_loopback_port());
  engine::HttpUpdateChecker offline(project.path(), closed, clock);
  clock.advance(std::chrono::hours(25));
  shown.clear();
  EXPECT_TRUE(engine::check_updates(offline, notify));
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(project.read("last_update_check.txt"), QByteArray("1767402000"));
}
