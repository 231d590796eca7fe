// The window's side of AgentUiPort: calls from worker threads are posted
// with their values and run on the UI thread in order; once the window is
// gone or detached they do nothing.
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <thread>

#include "core/turn/agent_ui_port.h"
#include "core/agent/window_mirror.h"
#include "window_fixture.h"

namespace zelo::test::window {
namespace {

// The worker's calls only fill the poster's queue. The test thread plays the UI thread and empties
// it with run_all(), so the transcript can be checked both before and after the calls take effect.
TEST_F(WindowTest, WorkerCallsArePostedWithTheirValuesAndRunInOrder) {
  auto& w = make_window();
  w.chat_history->clear();
  const size_t before = poster->pending();
  std::thread worker([&] {
    // This variable is overwritten right after the call. The transcript can show "AI: first" only
    // if the port took its own copy when it posted.
    QString text = QStringLiteral("AI: first");
    w.agent_ui().update_chat(text, QStringLiteral("ai"));
    text = QStringLiteral("changed after the call");
    w.agent_ui().append_to_chat(QStringLiteral(" and more"), QStringLiteral("ai"));
    w.agent_ui().set_stop_button_visible(true);
    w.agent_ui().show_message(QStringLiteral("Saved"), turn::MessageType::Warning);
  });
  // After the join the four calls have been made, so the checks below do not race with the worker.
  worker.join();
  EXPECT_GT(poster->pending(), before);
  EXPECT_TRUE(w.chat_history->toPlainText().isEmpty()) << "nothing ran on the worker";
  poster->run_all();
  EXPECT_EQ(w.chat_history->toPlainText(), QStringLiteral("AI: first and more"));
  EXPECT_FALSE(w.stop_chat_btn->isHidden());
  auto* status = qobject_cast<QLabel*>(w.status_items.at(QStringLiteral("status_message")));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), QStringLiteral("Saved"));
}

TEST_F(WindowTest, StatusMessageClearsAfterFourSecondsFromTheLastOne) {
  auto& w = make_window();
  // Starting at 700 makes the deadlines easy to tell apart: the first message would end at 4700,
  // the second, shown at 3700, at 7700.
  advance_to(700);
  w.show_message(QStringLiteral("  first  "), QStringLiteral("error"));
  auto* status = qobject_cast<QLabel*>(w.status_items.at(QStringLiteral("status_message")));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), QStringLiteral("first"));
  EXPECT_TRUE(status->styleSheet().contains(QStringLiteral("#f87171")));
  advance_to(3700);
  w.show_message(QStringLiteral("second"), QStringLiteral("no such type"));
  EXPECT_TRUE(status->styleSheet().contains(QStringLiteral("#cccccc"))) << "an unknown type shows as info";
  // This passes 4700, so the first message's timer must not have cleared the second one; the text
  // goes exactly at 7700.
  advance_to(7699);
  EXPECT_EQ(status->text(), QStringLiteral("second"));
  advance_to(7700);
  EXPECT_TRUE(status->text().isEmpty());
  w.show_message(QStringLiteral("   "));
  EXPECT_TRUE(status->text().isEmpty()) << "blank text shows nothing";
}

TEST_F(WindowTest, CallsAfterTheWindowIsGoneDoNothing) {
  auto& w = make_window();
  turn::AgentUiPort& port = w.agent_ui();
  port.update_chat(QStringLiteral("posted before the window went"), QStringLiteral("system"));
  const size_t pending = poster->pending();
  ASSERT_GT(pending, 0u);
  // The call is already queued when the window is destroyed, so it must find out for itself, when
  // it runs, that its target is gone.
  window.reset();
  EXPECT_EQ(poster->run_all(), pending) << "the posted calls run and find no window";
}

TEST_F(WindowTest, DelayedOpenUsesTheWindowTimersAndShutdownDetachesThePort) {
  auto& w = make_window();
  w.agent_ui().open_last_modified_file(QStringLiteral("src/app.js"), 100);
  // Nothing is posted because the call carries a delay of 100 ms, unlike the calls without one.
  EXPECT_EQ(poster->pending(), 0u) << "a delayed call goes to the scheduler";
  w.quit_app();
  // Taken after quit_app(), so anything posted during shutdown is not blamed on the late call.
  const size_t before = poster->posted_count();
  w.agent_ui().update_chat(QStringLiteral("too late"), QStringLiteral("system"));
  EXPECT_EQ(poster->posted_count(), before) << "a detached port posts nothing";
}

TEST_F(WindowTest, ModelChoiceReachesTheMirrorThatWorkersRead) {
  auto& w = make_window();
  auto mirror = w.window_mirror();
  EXPECT_EQ(mirror->model(), QStringLiteral("Loading...")) << "until the model list arrives";
  // The model list arrives from a worker, so the test has to wait for the name instead of reading
  // it straight away.
  ASSERT_TRUE(run_until([&] { return mirror->model() == QStringLiteral("Auto Model"); }));
  EXPECT_EQ(mirror->role(), QStringLiteral("Auto"));
  EXPECT_EQ(mirror->current_file(), std::nullopt);
  // A choice made on the UI thread shows in the mirror and in the label before the call returns;
  // no posted call has to run first.
  w._on_model_change(QStringLiteral("llama3:8b"));
  EXPECT_EQ(mirror->model(), QStringLiteral("llama3:8b"));
  EXPECT_EQ(w.chat_model_label->text(), QStringLiteral("(llama3:8b)"));
}

}  // namespace
}  // namespace zelo::test::window
