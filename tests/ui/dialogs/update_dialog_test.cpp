/*
 * Tests the update window in two layers. describe_update() turns the checker's JSON into an
 * UpdateView without building widgets, and UpdateDialog builds the widgets for that view, leaving
 * those that do not belong to it null. The address opener and the retry runner are passed in, so
 * the tests can record opened addresses and decide how a check runs. The last test joins the real
 * HttpUpdateChecker, a local server and a worker thread to follow a retry from failure to result.
 */
#include "ui/dialogs/update_dialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "core/common/owned_thread.h"
#include "core/engine/http_update_checker.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using nlohmann::ordered_json;
using zelo::ui::dialogs::describe_update;
using zelo::ui::dialogs::is_browsable_url;
using zelo::ui::dialogs::UpdateDialog;
using zelo::ui::dialogs::UpdateView;
using Kind = UpdateView::Kind;

TEST(UpdateView, ChosenFromTheResultAlone) {
  struct Case {
    const char* result;
    Kind kind;
    QString current, latest, changelog, error;
    bool critical;
    std::optional<QString> size_line;
  };
  // The rows cover missing fields, wrong types and odd numbers. "success" must be a real true, so
  // the string "yes" is a failure, and so is an array in place of an object. Texts that are
  // missing get their defaults whatever the kind, which is why successful rows also expect
  // "Unknown error occurred". The size is shown in units of 1048576 bytes: 5242880 gives 5.0 and
  // 1572864.0 gives 1.5. A size of zero, a negative one or a string gives no line at all.
  const std::vector<Case> cases{
      {R"({})", Kind::Failure, "N/A", "N/A", "No changelog available.", "Unknown error occurred", false, {}},
      {R"({"success": false, "error": "HTTP 500"})", Kind::Failure, "N/A", "N/A", "No changelog available.",
       "HTTP 500", false, {}},
      {R"({"success": "yes", "has_update": true})", Kind::Failure, "N/A", "N/A", "No changelog available.",
       "Unknown error occurred", false, {}},
      {R"({"success": true, "has_update": false, "current_version": "2.0"})", Kind::UpToDate, "2.0", "N/A",
       "No changelog available.", "Unknown error occurred", false, {}},
      {R"({"success": true, "has_update": true, "current_version": "2.0", "latest_version": "2.1",
           "is_critical": true, "changelog": "fixes", "file_size": 5242880})",
       Kind::Update, "2.0", "2.1", "fixes", "Unknown error occurred", true, QString("Download Size: 5.0 MB")},
      {R"({"success": true, "has_update": true, "file_size": 0})", Kind::Update, "N/A", "N/A",
       "No changelog available.", "Unknown error occurred", false, {}},
      {R"({"success": true, "has_update": true, "file_size": -3})", Kind::Update, "N/A", "N/A",
       "No changelog available.", "Unknown error occurred", false, {}},
      {R"({"success": true, "has_update": true, "file_size": "5242880"})", Kind::Update, "N/A", "N/A",
       "No changelog available.", "Unknown error occurred", false, {}},
      {R"({"success": true, "has_update": true, "file_size": 1572864.0})", Kind::Update, "N/A", "N/A",
       "No changelog available.", "Unknown error occurred", false, QString("Download Size: 1.5 MB")},
      {R"([1, 2])", Kind::Failure, "N/A", "N/A", "No changelog available.", "Unknown error occurred", false, {}},
  };
  for (const Case& c : cases) {
    // Names the JSON of the current row in a failure message, since all rows share the checks
    // below.
    SCOPED_TRACE(c.result);
    const UpdateView v = describe_update(ordered_json::parse(c.result));
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.current_version, c.current);
    EXPECT_EQ(v.latest_version, c.latest);
    EXPECT_EQ(v.changelog, c.changelog);
    EXPECT_EQ(v.error, c.error);
    EXPECT_EQ(v.critical, c.critical);
    EXPECT_EQ(v.size_line, c.size_line);
  }
}

// A null url leaves the field out instead of storing a JSON null, so that row tests a result
// without "download_url".
ordered_json update_with_url(const ordered_json& url) {
  ordered_json r{{"success", true}, {"has_update", true}, {"latest_version", "2.1"}};
  if (!url.is_null()) r["download_url"] = url;
  return r;
}

TEST(UpdateDialog, DownloadOpensOnlyWebAddressesWithAHost) {
  struct Case {
    ordered_json url;
    bool opened;
  };
  const std::vector<Case> cases{
      {"https://example.invalid/zelo-2.1.exe", true},
      {"http://example.invalid/zelo-2.1.exe", true},
      {"HTTPS://example.invalid/a", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"zelo-installer://run", false},
      {"https://", false},
      {"", false},
      {nullptr, false},  // no field at all
      {42, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.dump());
    std::vector<QUrl> opened;
    // Stands in for the browser and reports success, so nothing is really opened. The empty
    // argument before it means that these dialogs have no retry runner.
    UpdateDialog dialog(nullptr, update_with_url(c.url), {}, [&](const QUrl& u) {
      opened.push_back(u);
      return true;
    });
    dialog.show();
    // The button exists for a refused address too; the refusal happens on the click.
    ASSERT_NE(dialog.download_button, nullptr);
    dialog.download_button->click();
    EXPECT_EQ(opened.size(), c.opened ? 1u : 0u);
    // An opened address closes the dialog, a refused one leaves it on screen.
    EXPECT_EQ(dialog.isVisible(), !c.opened);
    if (c.opened) {
      EXPECT_EQ(opened[0].host(), "example.invalid");
      EXPECT_EQ(opened[0].toString().compare(QString::fromStdString(c.url.get<std::string>()), Qt::CaseInsensitive),
                0);
    }
  }
}

TEST(UpdateDialog, ViewsBuildTheirWidgets) {
  UpdateDialog updated(nullptr, ordered_json::parse(R"({"success": true, "has_update": true, "file_size": 5242880,
                                                        "changelog": "notes"})"));
  EXPECT_EQ(updated.title(), "Update - Zelo AI Agent");
  EXPECT_EQ(updated.heading->text(), "New Update Available!");
  ASSERT_NE(updated.size_label, nullptr);
  EXPECT_EQ(updated.size_label->text(), "Download Size: 5.0 MB");
  // The result has no "is_critical", so the label is not built and its pointer stays null.
  EXPECT_EQ(updated.critical_label, nullptr);
  EXPECT_EQ(updated.close_button->text(), "Later");
  updated.show();
  updated.close_button->click();
  EXPECT_FALSE(updated.isVisible());

  // "has_update" is missing here and counts as false, which makes this the up-to-date view.
  UpdateDialog current(nullptr, ordered_json::parse(R"({"success": true, "current_version": "2.0"})"));
  EXPECT_EQ(current.heading->text(), "You're Up to Date!");
  EXPECT_EQ(current.download_button, nullptr);
  EXPECT_EQ(current.close_button->text(), "Close");

  UpdateDialog failed(nullptr, ordered_json::object());
  EXPECT_EQ(failed.heading->text(), "Update Check Failed");
  EXPECT_EQ(failed.error_label->text(), "Unknown error occurred");
  EXPECT_FALSE(failed.retry_button->isEnabled());  // nothing to run the check
}

TEST(UpdateDialog, RemoteTextsShowAsPlainText) {
  // One mebibyte of notes, to show that a very long changelog still builds a dialog and keeps its
  // beginning.
  const std::string long_notes(1024 * 1024, 'x');
  ordered_json result{{"success", true},
                      {"has_update", true},
                      {"latest_version", "<a href=\"file:///etc/passwd\">2.1</a>"},
                      {"changelog", "<b>bold</b>" + long_notes}};
  UpdateDialog dialog(nullptr, result);
  // The texts come from the server, so markup in them must appear literally. As rich text, the
  // version would turn into a link to a local file.
  EXPECT_EQ(dialog.latest_label->textFormat(), Qt::PlainText);
  EXPECT_EQ(dialog.latest_label->text(), "Latest Version: <a href=\"file:///etc/passwd\">2.1</a>");
  EXPECT_FALSE(dialog.latest_label->openExternalLinks());
  EXPECT_EQ(dialog.changelog_label->textFormat(), Qt::PlainText);
  EXPECT_TRUE(dialog.changelog_label->text().startsWith("<b>bold</b>"));
  UpdateDialog failed(nullptr, ordered_json{{"success", false}, {"error", "<i>x</i>"}});
  EXPECT_EQ(failed.error_label->textFormat(), Qt::PlainText);
}

// Retry against a loopback update service: the first check fails, the
// second finds an update, and the same window shows it.
TEST(UpdateDialog, RetryTurnsAFailureIntoTheResultInTheSameWindow) {
  zelo::test::TempDir app;
  zelo::test::LoopbackHttpServer server;
  // The queued reply serves the first request only; later ones get the route below. Its status
  // decides the error text, so the dialog shows "HTTP 500" and not "busy" from the body.
  server.queue_reply("GET", "/api/update.php", zelo::test::ScriptedReply::json(R"({"error": "busy"})", 500));
  server.route("GET", "/api/update.php",
               zelo::test::ScriptedReply::json(R"({"success": true, "has_update": true, "latest_version": "9.9"})"));
  zelo::engine::UpdateServiceOptions options;
  options.url = QString::fromStdString(server.base_url()) + "/api/update.php";
  zelo::engine::HttpUpdateChecker checker(app.path(), options);

  // The window's runner in small: the check on an owned thread, the result
  // posted back to the UI thread.
  std::vector<std::unique_ptr<zelo::common::OwnedThread>> workers;
  QObject receiver;
  int checks = 0;
  auto runner = [&](std::function<void(const ordered_json&)> done) {
    ++checks;
    // The vector keeps the thread object alive after the runner returns. The runner itself must
    // not wait for the check, or the UI thread would block.
    workers.push_back(std::make_unique<zelo::common::OwnedThread>(
        "update_check", [&checker, &receiver, done](const zelo::common::StopEvent&) {
          ordered_json result = checker.check_for_updates();
          // Widgets may only be touched on the UI thread, so the worker does not call done itself.
          // The queued call runs in the thread of receiver, the test's own, once that thread
          // processes events.
          QMetaObject::invokeMethod(&receiver, [done, result] { done(result); }, Qt::QueuedConnection);
        }));
  };

  // This first check runs directly on the test thread and uses up the queued 500, so the dialog
  // starts in the failure view.
  UpdateDialog dialog(nullptr, checker.check_for_updates(), runner);
  dialog.show();
  ASSERT_EQ(dialog.view().kind, Kind::Failure);
  EXPECT_EQ(dialog.error_label->text(), "HTTP 500");
  dialog.retry_button->click();
  EXPECT_FALSE(dialog.retry_button->isEnabled());  // while the check runs
  dialog.retry();                                  // a second press starts nothing
  // The runner counts on the calling thread before it starts a worker, so the number is final here
  // without waiting.
  EXPECT_EQ(checks, 1);
  // processEvents() has to be part of the condition: the posted result is delivered only there,
  // and without it the view would never change.
  ASSERT_TRUE(zelo::test::wait_until([&] {
    QCoreApplication::processEvents();
    return dialog.view().kind == Kind::Update;
  }));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.latest_label->text(), "Latest Version: 9.9");
  // The update view has no retry button, so the pointer is null again after the widgets were
  // rebuilt in the same window.
  EXPECT_EQ(dialog.retry_button, nullptr);
  // A retry is not the daily check: its time stays unrecorded.
  EXPECT_FALSE(app.exists("last_update_check.txt"));
}

}  // namespace
