#pragma once
// The real window with the user's home folder redirected to a temporary
// folder (so start-up projects are made there), and helpers to open
// projects and files and read what the window shows.
#include <QLabel>
#include <QPlainTextEdit>

#include "core/session/chat_history.h"
#include "core/workspace/file_manager.h"
#include "support/qt_text.h"
#include "ui/chat/chat_transcript.h"
#include "ui/panels/sidebar.h"
#include "ui/window/value_menu_button.h"
#include "ui/window/window_commands.h"
#include "window_fixture.h"

namespace zelo::test::window {

class ProjectWindowTest : public WindowTest {
 protected:
  ProjectWindowTest() : saved_home_(qgetenv("HOME")) { qputenv("HOME", user_home.path().toUtf8()); }
  ~ProjectWindowTest() override { qputenv("HOME", saved_home_); }

  // The window after its start-up (revealed, terminal started), before the
  // start-up project dialog would show, with an empty transcript (the
  // engine's start-up notices removed).
  // The window after start-up: the model list arrived and "Auto Model"
  // resolved (whose status line is then cleared), the transcript empty.
  ui::window::MainWindow& ready_window() {
    auto& w = make_window();
    advance_to(800);
    EXPECT_TRUE(run_until([&] {
      return w.model_menu->isEnabled() && w.chat_model_label->text() != QStringLiteral("Loading...");
    }));
    w.chat_history->clear_transcript();
    if (auto it = w.status_items.find(QStringLiteral("status_message")); it != w.status_items.end()) {
      if (auto* label = qobject_cast<QLabel*>(it->second)) label->clear();
    }
    return w;
  }

  // The status line's text (empty when none was shown).
  QString status_text() const {
    auto it = window->status_items.find(QStringLiteral("status_message"));
    if (it == window->status_items.end()) return QString();
    auto* label = qobject_cast<QLabel*>(it->second);
    return label ? label->text() : QString();
  }

  QString status_item(const char* key) const {
    auto* label = qobject_cast<QLabel*>(window->status_items.at(QLatin1String(key)));
    return label ? label->text() : QString();
  }

  // The roles of the chat history: u, a, s.
  QString history_roles() const {
    QString roles;
    for (const session::ChatMessage& m : window->chat_messages()->snapshot())
      roles += m.role == session::ChatRole::User ? QLatin1Char('u')
               : m.role == session::ChatRole::Assistant ? QLatin1Char('a')
                                                        : QLatin1Char('s');
    return roles;
  }

  // Appends a user turn and its reply to the history and the transcript.
  void chat_exchange(const QString& question, const QString& reply) {
    window->chat_messages()->append_numbered(session::ChatMessage::user_turn(question, "chat", "", {}, {}, 1));
    window->chat_messages()->append_numbered(session::ChatMessage::assistant_reply(reply, 2));
    window->_update_chat(QStringLiteral("You: %1").arg(question), QStringLiteral("user"));
    window->_update_chat(QStringLiteral("AI: %1").arg(reply), QStringLiteral("ai"));
  }

  std::optional<QString> root() const { return window->file_manager()->root_path(); }
  QString chat_text() const { return window->chat_history->transcript_text(); }
  QString last_line() const { return chat_text().section(QLatin1Char('\n'), -1); }

  // Writes a file into `project`, opens the project when it is not open yet
  // and selects the file as the explorer would; its path.
  QString open_project_file(const QString& relative, const QByteArray& content) {
    const QString file = project.write(relative, content);
    if (root() != project.path()) {
      EXPECT_TRUE(window->_activate_project_root(project.path()));
    }
    window->_on_file_select(file);
    return file;
  }
  QString editor_text() const { return window->editor_text->toPlainText(); }

  // The window's time runs on in 50 ms steps, each as soon as the watcher
  // has posted something or 50 ms of real time passed, until `done` (at
  // most the hang guard's real time).
  bool follow_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + test::kHangGuard;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      scheduler->wait_for_pending(scheduler->pending() + 1, std::chrono::milliseconds(50));
      advance_to(now_ms + 50);
    }
    return true;
  }

  TempDir user_home;
  TempDir project;

 private:
  QByteArray saved_home_;
};

}  // namespace zelo::test::window
