// A project's stored chat of 5,000 messages (about 5 MB of Turkish text)
// loaded at start-up until the transcript shows the last one, against a raw
// read and parse of the same file plus one plain widget append of the same
// text, in the same run (goal: within 3x). Saving the same chat is reported
// against one atomic write of the same bytes.
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "core/common/atomic_file.h"
#include "core/common/json_io.h"
#include "core/session/session_files.h"
#include "core/session/session_manager.h"
#include "core/session/session_naming.h"
#include "ui/chat/chat_transcript.h"
#include "widget_bench_main.h"

namespace {

using namespace zelo;
using json = nlohmann::ordered_json;

constexpr int kMessages = 5000;

class ImmediateScheduler final : public common::UiScheduler {
 public:
  TimerId call_later(int, std::function<void()>) override { return 0; }
  void cancel(TimerId) override {}
};

// The window as far as a load touches it: the transcript is real.
class TranscriptPort final : public session::SessionWindowPort {
 public:
  explicit TranscriptPort(QString root) : root_(std::move(root)) {}
  common::UiScheduler& scheduler() override { return scheduler_; }
  session::SessionUiState read_ui_state() override {
    session::SessionUiState state;
    state.project_root = root_;
    return state;
  }
  std::vector<session::ChatMessage> chat_copy() override { return chat; }
  json divider_setting() override { return json::object(); }
  void store_divider_setting(const json&) override {}
  void write_line(const QString& text, const QString& tag) override { transcript.update_chat(text, tag); }
  void clear_problems() override {}
  bool set_project_root(const QString&) override { return true; }
  void clear_chat_state() override { transcript.clear_transcript(); }
  void set_chat(const std::vector<session::ChatMessage>& messages, session::ChatReplay) override {
    chat = messages;
    for (const session::ChatMessage& m : messages) {
      if (m.role == session::ChatRole::User)
        transcript.update_chat(QStringLiteral("You: %1\n\n").arg(m.content), QStringLiteral("user"), m.message_key);
      else
        transcript.update_chat(QStringLiteral("AI: %1\n\n").arg(m.content), QStringLiteral("ai"));
    }
  }
  std::optional<QString> project_file_path(const QString&) override { return std::nullopt; }
  void open_file(const QString&) override {}
  bool has_open_file() override { return false; }
  void clear_missing_current_file_state(const std::optional<QString>&) override {}
  void restore_todo(const std::optional<json>&) override {}
  void restore_todo_from_chat(const std::vector<session::ChatMessage>&) override {}
  common::Result<void> set_cursor(const QString&) override { return common::Ok(); }
  common::Result<void> set_scroll(double) override { return common::Ok(); }
  common::Result<void> set_sidebar_width(int) override { return common::Ok(); }
  void apply_model(const QString&) override {}
  void set_chat_draft(const QString&) override {}
  void set_role_selection(const QString&) override {}
  void refresh_chat_input_footer() override {}
  void set_terminal_draft(const QString&) override {}
  void validate_problems() override {}
  bool confirm_startup_snapshot_restore(const QString&) override { return false; }
  void complete_startup_snapshot_restore(const QString&) override {}
  void startup_snapshot_restore_failed(const QString&) override {}
  bool confirm_restore_to_message() override { return false; }
  bool ask_restore(const QString&) override { return false; }
  void refresh_after_restore() override {}
  void request_turn_stop() override {}
  void set_restore_running(bool) override {}
  void rebuild_chat_after_restore(size_t, const QString&, const QString&, bool) override {}
  void item_deleted(const QString&, bool) override {}
  std::mutex* turn_lock() override { return nullptr; }
  std::chrono::milliseconds turn_lock_wait() override { return std::chrono::milliseconds(0); }
  std::optional<QString> project_root() override { return root_; }
  qint64 max_snapshot_file_bytes() override { return 50LL << 20; }
  void place_sash(const QString&, int) override {}
  void set_chat_frame_width(int) override {}
  void apply_default_dividers() override {}
  void reveal_window() override {}
  void dismiss_splash() override {}
  void apply_startup_window_state() override {}
  void show_startup_project_dialog_if_needed() override {}
  void schedule_terminal_start() override {}

  ui::chat::ChatTranscript transcript;
  std::vector<session::ChatMessage> chat;

 private:
  QString root_;
  ImmediateScheduler scheduler_;
};

struct Fixture {
  Fixture() {
    app = dir.filePath("app");
    root = dir.filePath("demo");
    QDir().mkpath(root);
    json raw = json::array();
    const QString line = QStringLiteral("Şu dosyayı güncelle ve çıktıyı göster; öğrenci listesi için İstanbul ve Ağrı örnekleri. ");
    for (int i = 0; i < kMessages; ++i) {
      QString text;
      while (text.size() < 900) text += line;
      text += QString::number(i);
      raw.push_back(json{{"role", i % 2 ? "assistant" : "user"}, {"content", text.toStdString()}, {"timestamp", 1.7e9 + i}});
    }
    json record = json::object();
    record["last_project"] = root.toStdString();
    record["chat_messages"] = session::normalize_session_chat_messages(raw);
    file = session::project_session_file_path(app, root);
    (void)session::write_session_file(file, record);
    (void)session::write_session_file(QDir(app).filePath("session.json"), json{{"last_project", root.toStdString()}});
    last_text = QString::fromStdString(record["chat_messages"].back()["content"].get<std::string>());
  }
  QTemporaryDir dir;
  QString app;
  QString root;
  QString file;
  QString last_text;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LoadUntilLastMessageShows(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    TranscriptPort port(f.root);
    session::SessionManager sessions(port, f.app);
    sessions.load_session();
    QCoreApplication::processEvents();
    if (!port.transcript.toPlainText().contains(f.last_text)) state.SkipWithError("last message not shown");
  }
}
BENCHMARK(BM_LoadUntilLastMessageShows)->Unit(benchmark::kMillisecond);

void BM_RawReadParseAndOneAppend(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const auto parsed = common::read_json_file(f.file);
    QString all;
    for (const json& m : (*parsed)["chat_messages"]) all += QString::fromStdString(m["content"].get<std::string>()) + "\n\n";
    QPlainTextEdit plain;
    plain.appendPlainText(all);
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(plain.document()->blockCount());
  }
}
BENCHMARK(BM_RawReadParseAndOneAppend)->Unit(benchmark::kMillisecond);

void BM_SaveTheChat(benchmark::State& state) {
  Fixture& f = fixture();
  TranscriptPort port(f.root);
  session::SessionManager sessions(port, f.app);
  sessions.load_session();
  for (auto _ : state) {
    sessions.save_now();
    sessions.flush();
  }
}
BENCHMARK(BM_SaveTheChat)->Unit(benchmark::kMillisecond);

void BM_AtomicWriteOfTheSameBytes(benchmark::State& state) {
  Fixture& f = fixture();
  const QByteArray bytes = *common::read_regular_file(f.file);
  const QString target = QDir(f.app).filePath("copy.json");
  for (auto _ : state) (void)common::atomic_write_file(target, bytes);
}
BENCHMARK(BM_AtomicWriteOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zelo::bench::run_widget_benchmarks(argc, argv); }
