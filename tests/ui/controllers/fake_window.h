/*
 * Stands in for the window behind ControllerHost, so that a controller can run without a real one.
 * FakeWindow owns one call list, and its terminal and panels write into that same list by
 * reference, which keeps lines from all three in the order they happened. Flags set by the test
 * decide which ways of reporting accept a message and which calls throw; a refused or throwing
 * call leaves no line. The chat history and agent state are held as members, so a test can check
 * them besides the list. The list has no lock, so calls must not come from several threads at
 * once.
 */
#pragma once
// A window for controller tests: it offers any subset of the three ways of
// telling the user something and records every call that reaches it, as
// "<kind>|<values>" lines.
#include <QStringList>
#include <stdexcept>

#include "core/turn/agent_state.h"
#include "core/session/chat_history.h"
#include "core/tracking/turn_state_host.h"
#include "ui/controllers/controller_host.h"
#include "ui/panels/panel_seams.h"

namespace zelo::ui::controllers {

// Panels that record what reaches them into the window's call list.
class RecordingTerminal final : public panels::TerminalView {
 public:
  explicit RecordingTerminal(QStringList& calls) : calls_(calls) {}
  void append_output(const QString& text, const QString& kind) override {
    // The two-argument arg() fills both places in one pass, so a "%2" inside the text itself is
    // kept as it is.
    calls_ << QStringLiteral("terminal|%1|%2").arg(text, kind);
  }
  void clear_output() override { calls_ << QStringLiteral("terminal_clear"); }
  void shutdown() override {}

 private:
  QStringList& calls_;
};

class RecordingPanels final : public panels::BottomPanels {
 public:
  explicit RecordingPanels(QStringList& calls) : calls_(calls) {}
  void add_output(const QString& text) override { calls_ << QStringLiteral("output|%1").arg(text); }
  void clear_output() override { calls_ << QStringLiteral("output_clear"); }
  void add_problem(const QString& severity, const QString& message, const QString&, int,
                   const QString& source) override {
    // The file and line are left out of the record; a test cannot check them here.
    calls_ << QStringLiteral("problem|%1|%2|%3").arg(severity, message, source);
  }
  void clear_problems() override { calls_ << QStringLiteral("problems_clear"); }
  void remove_problems_for_file(const QString& path) override { calls_ << QStringLiteral("problems_file|%1").arg(path); }
  void remove_problems_for_directory(const QString& path) override {
    calls_ << QStringLiteral("problems_dir|%1").arg(path);
  }
  void shutdown() override {}

 private:
  QStringList& calls_;
};

class FakeWindow : public ControllerHost {
 public:
  // With all three off, each way of reporting returns false and the controller finds nobody to
  // tell.
  bool offers_status = false, offers_chat = false, offers_box = false;
  bool chat_throws = false;
  bool with_panels = false;
  bool todo_throws = false;
  QStringList calls;

  workspace::FileManager* file_manager() const override { return files; }
  QPlainTextEdit* editor_widget() const override { return editor; }
  bool show_status_message(const QString& text, turn::MessageType type) override {
    if (!offers_status) return false;
    calls << QStringLiteral("status|%1|%2").arg(text, turn::message_type_name(type));
    return true;
  }
  bool write_chat_line(const QString& text, const QString& tag) override {
    if (!offers_chat) return false;
    // Reached only with offers_chat on: chat_throws alone changes nothing.
    if (chat_throws) throw std::runtime_error("transcript gone");
    calls << QStringLiteral("chat|%1|%2").arg(text, tag);
    return true;
  }
  bool show_info_box(const QString& title, const QString& text) override {
    if (!offers_box) return false;
    calls << QStringLiteral("box|%1|%2").arg(title, text);
    return true;
  }
  engine::AIEngine* ai_engine() const override { return engine; }
  QString app_dir() const override { return dir; }
  void update_chat(const QString& text, const QString& tag) override {
    calls << QStringLiteral("update|%1|%2").arg(text, tag);
  }
  std::weak_ptr<workspace::ChatStatusSink> chat_status_sink() override { return {}; }
  panels::TerminalView* terminal_view() override { return with_panels ? &terminal : nullptr; }
  panels::BottomPanels* panel_manager() override { return with_panels ? &panels : nullptr; }
  void set_stop_button_visible(bool visible) override { calls << QStringLiteral("stop_visible|%1").arg(visible); }
  session::ChatHistory* chat_messages() override { return &history; }
  turn::AgentState* agent_state() override { return &state; }
  void clear_project_chat_state(bool clear_messages) override {
    calls << QStringLiteral("clear_chat_state|%1").arg(clear_messages);
    // The history is emptied only on request; the line above is recorded either way, with 1 or 0
    // for the flag.
    if (clear_messages) history.clear();
  }
  void save_session() override { calls << QStringLiteral("save|%1").arg(history.size()); }
  bool drop_last_exchange() override {
    bool dropped = false;
    std::vector<session::ChatMessage> gone;
    history.edit([&](std::vector<session::ChatMessage>& chat) { dropped = session::drop_last_exchange(chat, gone); });
    // Saved after the edit has returned, so the "save" line carries the number of messages left;
    // with nothing dropped there is no such line.
    if (dropped) save_session();
    return dropped;
  }
  void focus_chat_input() override { calls << QStringLiteral("focus"); }
  void clear_todo_list() override {
    if (todo_throws) throw std::runtime_error("todo widget gone");
    calls << QStringLiteral("todo_clear");
  }
  bool send_chat_prompt(const QString& prompt) override {
    calls << QStringLiteral("send|%1").arg(prompt);
    return true;
  }
  AgentRoads agent_roads() override { return roads; }

  // Borrowed pointers: the test owns what it sets here and must keep it alive while the controller
  // uses it.
  workspace::FileManager* files = nullptr;
  engine::AIEngine* engine = nullptr;
  QPlainTextEdit* editor = nullptr;
  AgentRoads roads;
  QString dir;
  session::ChatHistory history;
  turn::AgentState state;
  // Both bind to the list above, which must stay declared before them so that it is built first
  // and destroyed last.
  RecordingTerminal terminal{calls};
  RecordingPanels panels{calls};
};

}  // namespace zelo::ui::controllers
