// Loading a project's stored chat at start-up.
//
// The load through the sessions alone: a chat of 5,000 messages (about
// 5 MB of Turkish text) loaded until the transcript of a plain port shows
// the last one, against a raw read and parse of the same file plus one
// plain widget append of the same text, in the same run (goal: within 3x).
// Saving the same chat is reported against one atomic write of the same
// bytes.
//
// The load in the real window, for sessions of flooded replies (each reply
// 10 million characters of 80-character lines; the transcript shows the
// first 2 Mi characters of each): a 20 MB and a 100 MB session.
// - BM_FloodedSessionInTheWindow builds the window in the application
//   folder holding the session and waits until the whole chat is in memory
//   and shown. "revealed_s": from the window's construction to its reveal
//   (goal 1.0 s: the 0.5 s session timer, the global record and the 0.2 s
//   divider step); "longest_ui_slice_ms": the longest single event the UI
//   thread handled from the reveal until the chat was shown (goal 50 ms);
//   "chat_read_s" until the whole chat was in memory (read and normalised
//   off the UI thread), "chat_shown_s" until the transcript showed it.
// - BM_StopSignalDuringTheLoad starts the application itself in such a
//   folder and sends SIGTERM at a moment of the load: once the window is
//   revealed (the stored chat is still being read) and once the chat has
//   been read (the transcript is being filled). "sigterm_to_exit_s" from
//   the signal to the process's end (goal 2 s, status 0 required); the
//   stored session must still hold every message whole.
//
// The same for sessions of many ordinary replies (4,000 characters each,
// asked for by short requests): 20, 50 and 100 MB, and for a 20 MB session
// of replies that are one line of 1 MB without a space. "chat_shown_s" is
// then the time until the transcript is filled; the stop signal is sent
// while it fills ("session read") and once it is filled ("transcript
// filled", the chat unchanged since it was read). BM_FloodedSessionInTheWindow
// also reports the process's resident memory before the window
// ("rss_before_mb"), once the chat is shown ("rss_shown_mb", goal 3x the
// chat's size) and once another project's chat is shown instead
// ("rss_after_other_mb", goal within 64 MB of "rss_before_mb").
// - BM_HistoryOfALargeChat: Load this chat and Delete in the Chat History
//   dialog of a 100 MB stored chat of ordinary replies in two
//   conversations, each click posted as a mouse click through the event
//   loop; "longest_ui_slice_ms" from the click (its own handling included)
//   until the chat is shown again (goal 50 ms), "done_s" until then; then
//   the stop signal's road ("close_s", goal 2 s), also with one more
//   request added to the loaded conversation.
//
// Every benchmark of a stored chat runs with a provider key held, as it is
// for anyone who saved one: each line shown is masked with it.
//
// - BM_CloseAfterTheLoad: the close of the window once a 100 MB chat is
//   loaded, unchanged and changed by one message.
// - BM_CloseDuringASave: the same close while a save of that chat is being
//   written, at moments spread over the write.
//
// Goals are judged through bench::report_goal (status 1 when a median
// misses one). Figures: docs/architecture.md (Sessions).
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QCryptographicHash>
#include <QMouseEvent>
#include <QTimer>
#include <QApplication>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>
#include <tuple>
#include <memory>

#include "app_process.h"
#include "core/common/atomic_file.h"
#include "core/common/held_secrets.h"
#include "core/common/json_io.h"
#include "core/common/qt_ui_dispatcher.h"
#include "core/common/ui_poster.h"
#include "core/session/chat_history.h"
#include "core/session/session_files.h"
#include "core/session/session_manager.h"
#include "core/session/session_naming.h"
#include "core/session/session_records.h"
#include "support/recording_dialogs.h"
#include "timed_application.h"
#include "ui/chat/chat_transcript.h"
#include "ui/dialogs/chat_history_dialog.h"
#include "ui/window/main_window.h"
#include "widget_bench_main.h"
#include "window_bench.h"

namespace {

using namespace zelo;
using json = nlohmann::ordered_json;

constexpr int kMessages = 5000;

bench::TimedApplication* g_app = nullptr;

// The provider key every benchmark holds (and the application started by
// one, as the password of its model server's address).
const char* const kHeldKey = "sk-proj-BenchHeldKey-7f3a9c21e84b6d05";

// The process's resident memory in MB.
double resident_mb() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024 * 1024) : -1;
}

// The window as far as a load touches it: the transcript is real.
class TranscriptPort final : public session::SessionWindowPort {
 public:
  explicit TranscriptPort(QString root) : root_(std::move(root)) {}

  common::UiScheduler& scheduler() override { return *scheduler_; }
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
  void set_chat(std::vector<session::ChatMessage> messages, session::ChatReplay,
                std::shared_ptr<const std::vector<session::ChatMessage>>) override {
    chat = std::move(messages);
    for (const session::ChatMessage& m : chat) {
      if (m.role == session::ChatRole::User)
        transcript.update_chat(QStringLiteral("You: %1\n\n").arg(m.content), QStringLiteral("user"), m.message_key);
      else
        transcript.update_chat(QStringLiteral("AI: %1\n\n").arg(m.content), QStringLiteral("ai"));
    }
  }
  std::optional<QString> project_file_path(const QString&) override { return std::nullopt; }
  bool restore_open_file(const QString&) override { return false; }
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
  void load_finished() override {}

  ui::chat::ChatTranscript transcript;
  std::vector<session::ChatMessage> chat;

 private:
  QString root_;
  std::shared_ptr<common::QtUiDispatcher> scheduler_ = std::make_shared<common::QtUiDispatcher>();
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
    bench::spin_until([&] { return !sessions.reading(); });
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
  bench::spin_until([&] { return !sessions.reading(); });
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

// ---------------------------------------------------------------------------
// Sessions of flooded replies

using Clock = std::chrono::steady_clock;

constexpr qsizetype kFloodReplyChars = 10 * 1000 * 1000;
constexpr qsizetype kOrdinaryReplyChars = 4000;
constexpr qsizetype kLongLineReplyChars = 1000 * 1000;

// The shapes of stored chats: a few flooded replies, many ordinary ones, or
// replies that are each one line of 1 MB without a space.
enum Shape { kFlooded = 0, kOrdinary = 1, kLongLines = 2 };

qsizetype reply_chars_of(int shape) {
  return shape == kOrdinary ? kOrdinaryReplyChars : shape == kLongLines ? kLongLineReplyChars : kFloodReplyChars;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One reply of one line without a space.
std::string long_line_reply(qsizetype chars, int seed) {
  std::string text = "line" + std::to_string(seed) + ":";
  text.resize(static_cast<size_t>(chars), 'w');
  return text;
}

// One flooded reply: lines of 79 characters and a line break.
std::string flood_reply(qsizetype chars, int seed) {
  std::string text;
  text.reserve(static_cast<size_t>(chars));
  for (int line = 0; text.size() < static_cast<size_t>(chars); ++line) {
    std::string row = "reply " + std::to_string(seed) + " line " + std::to_string(line) + " of a flood: ";
    row.resize(79, 'z');
    text += row + '\n';
  }
  text.resize(static_cast<size_t>(chars));
  text.back() = 'z';
  return text;
}

// An application folder whose session reopens a project with a chat of
// `megabytes` MB of replies of `reply_chars` characters, each asked for by
// a short request; with `conversations` > 1 the chat is cut into that many
// conversations by new-chat markers.
struct FloodedHome {
  explicit FloodedHome(int megabytes, int shape = kFlooded, int conversations = 1) {
    const qsizetype reply_chars = reply_chars_of(shape);
    home = dir.filePath(QStringLiteral("home"));
    project = dir.filePath(QStringLiteral("project"));
    other_project = dir.filePath(QStringLiteral("other"));
    QDir().mkpath(project);
    QDir().mkpath(other_project);
    // As the application stores a chat (every member of each entry).
    std::vector<session::ChatMessage> chat;
    const int replies = std::max(1, static_cast<int>(qint64(megabytes) * 1000 * 1000 / reply_chars));
    const int per_conversation = std::max(1, replies / std::max(1, conversations));
    for (int i = 0; i < replies; ++i) {
      if (i > 0 && i % per_conversation == 0) chat.push_back(session::ChatMessage::new_chat_marker(1.7e9 + 2 * i));
      chat.push_back(session::ChatMessage::user_turn(QStringLiteral("flood the chat %1").arg(i), "chat", "",
                                                     std::nullopt, std::nullopt, 1.7e9 + 2 * i));
      const std::string reply = shape == kLongLines ? long_line_reply(reply_chars, i) : flood_reply(reply_chars, i);
      chat.push_back(session::ChatMessage::assistant_reply(QString::fromStdString(reply), 1.7e9 + 2 * i + 1));
    }
    json record = json::object();
    record["last_project"] = project.toStdString();
    // In the form a load keeps (a load of another form writes it back).
    record["chat_messages"] = session::normalize_session_chat_messages(session::stored_chat_messages(chat));
    messages = chat.size();
    session_file = session::project_session_file_path(home, project);
    (void)session::write_session_file(session_file, record);
    (void)session::write_session_file(QDir(home).filePath("session.json"), json{{"last_project", project.toStdString()}});
    stored_digest = digest_of(record["chat_messages"]);
    // Another project with a short chat of its own.
    json other = json::object();
    other["last_project"] = other_project.toStdString();
    other["chat_messages"] = session::normalize_session_chat_messages(session::stored_chat_messages(
        {session::ChatMessage::user_turn(QStringLiteral("hello"), "chat", "", std::nullopt, std::nullopt, 1.7e9),
         session::ChatMessage::assistant_reply(QStringLiteral("hello to you"), 1.7e9 + 1)}));
    (void)session::write_session_file(session::project_session_file_path(home, other_project), other);
  }
  // Whether the stored session still holds the chat whole (in its
  // canonical form: a load may write the normalised list back).
  bool stored_whole() const {
    const auto now = common::read_json_file(session_file);
    return now && now->is_object() &&
           digest_of(session::normalize_session_chat_messages(now->value("chat_messages", json()))) == stored_digest;
  }
  static QByteArray digest_of(const json& chat) {
    return QCryptographicHash::hash(QByteArray::fromStdString(chat.dump()), QCryptographicHash::Sha1);
  }
  QTemporaryDir dir;
  QString home;
  QString project;
  QString other_project;
  QString session_file;
  size_t messages = 0;
  // The stored chat's digest (the chat itself would hold hundreds of MB
  // of the benchmark's memory beside the window's).
  QByteArray stored_digest;
};

// One home of each kind at a time: a 100 MB chat holds a few hundred MB
// of memory while it is built.
FloodedHome& flooded_home(int megabytes, int shape = kFlooded, int conversations = 1) {
  static std::tuple<int, int, int> kind{-1, -1, -1};
  static std::unique_ptr<FloodedHome> home;
  if (!home || kind != std::tuple{megabytes, shape, conversations}) {
    home.reset();
    home = std::make_unique<FloodedHome>(megabytes, shape, conversations);
    kind = {megabytes, shape, conversations};
  }
  return *home;
}

std::string shape_label(int megabytes, int shape) {
  const char* kind = shape == kOrdinary    ? " of 4,000-character replies"
                     : shape == kLongLines ? " of 1 MB lines without a space"
                                           : " of flooded replies";
  return std::to_string(megabytes) + " MB" + kind;
}

void BM_FloodedSessionInTheWindow(benchmark::State& state) {
  const int megabytes = static_cast<int>(state.range(0));
  const int shape = static_cast<int>(state.range(1));
  FloodedHome& flood = flooded_home(megabytes, shape);
  const std::string size = shape_label(megabytes, shape);
  for (auto _ : state) {
    // The last run ended in the other project: this one reopens the flooded one.
    (void)session::write_session_file(QDir(flood.home).filePath("session.json"),
                                      json{{"last_project", flood.project.toStdString()}});
    const double rss_before = resident_mb();
    const QString app_dir = bench::start_in_app_folder(flood.home);
    auto dispatcher = std::make_shared<common::QtUiDispatcher>();
    common::install_ui_poster(dispatcher);
    const auto built = Clock::now();
    auto window = std::make_unique<ui::window::MainWindow>(bench::window_bench_options(app_dir, dispatcher));
    const bool revealed = bench::spin_until([&] { return window->main_window_revealed(); });
    const double reveal_s = ms(Clock::now() - built) / 1000;
    g_app->reset();
    g_app->measuring = true;
    const auto chat_whole = [&] {
      return !window->chat_loading() && window->services().chat_history().size() == flood.messages;
    };
    std::optional<double> read_s;
    const bool shown = bench::spin_until(
        [&] {
          if (!read_s && window->services().chat_history().size() == flood.messages) read_s = ms(Clock::now() - built) / 1000;
          return chat_whole();
        },
        std::chrono::seconds(1800));
    const double shown_s = ms(Clock::now() - built) / 1000;
    g_app->measuring = false;
    const double slice = ms(g_app->longest);
    const double rss_shown = resident_mb();
    std::fprintf(stderr,
                 "%s: revealed %.2f s, chat in memory %.1f s, chat shown %.1f s, longest slice %.1f ms (%s)\n",
                 size.c_str(), reveal_s, read_s.value_or(-1), shown_s, slice, g_app->longest_detail().c_str());
    state.counters["chat_read_s"] = read_s.value_or(-1);
    state.counters["chat_shown_s"] = shown_s;
    state.counters["transcript_chars"] = double(window->chat_history->document()->characterCount());
    // Another project's chat instead: what the first one held is let go.
    g_app->reset();
    g_app->measuring = true;
    QTimer::singleShot(0, window.get(), [&] { window->_activate_project_root(flood.other_project); });
    const bool other_shown = bench::spin_until(
        [&] { return window->services().chat_history().size() == 2 && !window->chat_loading(); },
        std::chrono::seconds(600));
    // What was let go off the UI thread has gone.
    for (const auto until = Clock::now() + std::chrono::seconds(3); Clock::now() < until;)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    g_app->measuring = false;
    const double rss_after = resident_mb();
    const double switch_slice = ms(g_app->longest);
    std::fprintf(stderr, "%s: resident %.0f MB before, %.0f MB shown, %.0f MB once another chat is shown (switch: longest slice %.1f ms)\n",
                 size.c_str(), rss_before, rss_shown, rss_after, switch_slice);
    state.counters["rss_before_mb"] = rss_before;
    state.counters["rss_after_other_mb"] = rss_after;
    window->quit_app();
    window.reset();
    dispatcher->shutdown();
    if (!revealed || !shown || !other_shown) {
      state.SkipWithError("the window never showed the whole chat");
      break;
    }
    bench::report_goal(state, "resident memory once the chat shows, " + size + " session (MB)", "rss_shown_mb",
                       rss_shown, 3.0 * megabytes);
    bench::report_goal(state, "resident memory over the start once another chat shows, " + size + " session (MB)",
                       "rss_kept_mb", rss_after - rss_before, 64);
    bench::report_goal(state, "longest UI slice of the switch to another project, " + size + " session",
                       "switch_ui_slice_ms", switch_slice, 50);
    bench::report_goal(state, "window revealed, " + size + " session (s after the window was built)", "revealed_s",
                       reveal_s, 1.0);
    bench::report_goal(state, "longest UI slice from the reveal until the chat shows, " + size + " session",
                       "longest_ui_slice_ms", slice, 50);
  }
  state.SetLabel(size);
}
BENCHMARK(BM_FloodedSessionInTheWindow)
    ->Args({20, kFlooded})
    ->Args({100, kFlooded})
    ->Args({20, kLongLines})
    ->Args({20, kOrdinary})
    ->Args({50, kOrdinary})
    ->Args({100, kOrdinary})
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond);

// The moments of the load a stop signal is sent at: the window revealed
// while the chat is read, the chat read while the transcript fills, and
// the transcript filled (the chat unchanged since it was read).
const char* const kLoadMoments[] = {"revealed", "session read", "transcript filled"};

void BM_StopSignalDuringTheLoad(benchmark::State& state) {
  const int megabytes = static_cast<int>(state.range(0));
  const char* moment = kLoadMoments[state.range(1)];
  const int shape = static_cast<int>(state.range(2));
  FloodedHome& flood = flooded_home(megabytes, shape);
  static bench::OwnDisplay display;
  const QString marker = QStringLiteral("[TIMING] %1:").arg(QString::fromLatin1(moment));
  const std::string what = shape_label(megabytes, shape) + ", at \"" + moment + "\"";
  if (state.range(1) == 2) {
    // The chat unchanged since it was read: the stored session is first
    // one the application wrote (every member the window stores; the
    // benchmark's file holds the chat alone), by one start stopped alike.
    QFile::remove(flood.home + "/logs/app.log");
    const pid_t pid = bench::spawn_app(flood.home, bench::closed_port(), display.name(), kHeldKey);
    if (pid < 0 || !bench::stop_at_moment(state, pid, flood.home, marker, std::chrono::seconds(1800))) {
      state.SkipWithError("the application could not be started");
      return;
    }
  }
  for (auto _ : state) {
    // The log of the last run goes, so its moments are this run's.
    QFile::remove(flood.home + "/logs/app.log");
    const pid_t pid = bench::spawn_app(flood.home, bench::closed_port(), display.name(), kHeldKey);
    if (pid < 0) {
      state.SkipWithError("the application could not be started");
      break;
    }
    const std::optional<double> took = bench::stop_at_moment(state, pid, flood.home, marker, std::chrono::seconds(1800));
    if (!took) break;
    if (!flood.stored_whole()) {
      state.SkipWithError("the stored session lost messages");
      break;
    }
    bench::report_goal(state, "SIGTERM to exit during the load, " + what, "sigterm_to_exit_s", *took, 2.0);
    // Once the chat is shown, the application's own resident memory (goal:
    // three times the chat's size).
    if (state.range(1) == 2 && state.counters.count("app_rss_mb") != 0)
      bench::report_goal(state, "resident memory of the application once the chat shows, " + what + " (MB)",
                         "app_rss_mb", state.counters["app_rss_mb"], 3.0 * megabytes);
  }
  state.SetLabel(what);
}
BENCHMARK(BM_StopSignalDuringTheLoad)
    ->ArgsProduct({{20, 100}, {0, 1}, {kFlooded}})
    ->Args({20, 1, kLongLines})
    ->ArgsProduct({{20, 50, 100}, {1}, {kOrdinary}})
    ->Args({100, 2, kOrdinary})
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// Load this chat (range 0), Delete (range 1) or Load this chat and one
// more request (range 2) of the first of two conversations of a 100 MB
// stored chat of ordinary replies, in the window. After Load this chat
// the close writes nothing (the stored file keeps its bytes and time);
// with one more request it lands in the loaded conversation's place, once.
void BM_HistoryOfALargeChat(benchmark::State& state) {
  const bool remove = state.range(0) == 1;
  const bool grown = state.range(0) == 2;
  FloodedHome& flood = flooded_home(100, kOrdinary, 2);
  const std::string what = std::string(remove ? "Delete" : grown ? "Load this chat and one more request" : "Load this chat") +
                           ", " + shape_label(100, kOrdinary);
  for (auto _ : state) {
    // Each run starts from the stored chat whole (a delete rewrites it).
    state.PauseTiming();
    QTemporaryDir run_dir;
    const QString home = run_dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/sessions"));
    QFile::copy(QDir(flood.home).filePath(QStringLiteral("session.json")), home + QStringLiteral("/session.json"));
    const QString stored = home + QStringLiteral("/sessions/") + QFileInfo(flood.session_file).fileName();
    QFile::copy(flood.session_file, stored);
    state.ResumeTiming();
    const QString app_dir = bench::start_in_app_folder(home);
    auto dispatcher = std::make_shared<common::QtUiDispatcher>();
    common::install_ui_poster(dispatcher);
    auto options = bench::window_bench_options(app_dir, dispatcher);
    auto dialogs = std::make_shared<test::RecordingDialogs>();
    dialogs->yes_no_answer = true;
    options.dialogs = dialogs;
    auto window = std::make_unique<ui::window::MainWindow>(std::move(options));
    const auto history_size = [&] { return window->services().chat_history().size(); };
    bool ok = bench::spin_until([&] { return !window->chat_loading() && history_size() == flood.messages; },
                                std::chrono::seconds(1800));
    const auto dialog_shown = [&] { return window->chat_history_dialog() && window->chat_history_dialog()->isVisible(); };
    if (ok) {
      bench::post_click(window->chat_history_btn);
      ok = bench::spin_until(dialog_shown, std::chrono::seconds(600)) &&
           window->chat_history_dialog()->load_buttons().size() == 2;
    }
    double slice = -1;
    double done_s = -1;
    if (ok) {
      const size_t before = history_size();
      g_app->reset();
      g_app->measuring = true;
      const auto clicked = Clock::now();
      if (remove) bench::post_click(window->chat_history_dialog()->delete_buttons()[0]);
      else bench::post_click(window->chat_history_dialog()->load_buttons()[0]);
      ok = bench::spin_until(
          [&] { return !window->chat_loading() && history_size() != before && !window->session_manager()->reading(); },
          std::chrono::seconds(1800));
      done_s = ms(Clock::now() - clicked) / 1000;
      g_app->measuring = false;
      slice = ms(g_app->longest);
      std::fprintf(stderr, "%s: done after %.1f s, longest slice %.1f ms (%s), %zu messages now\n",
                   what.c_str(), done_s, slice, g_app->longest_detail().c_str(), history_size());
    }
    // What the close finds stored (the load wrote the normalised chat back
    // when it differed), and the request added.
    const QDateTime stored_time = QFileInfo(stored).lastModified();
    const qint64 stored_size = QFileInfo(stored).size();
    const auto added = session::ChatMessage::user_turn(QStringLiteral("one more request"), "chat", "", std::nullopt,
                                                       std::nullopt, 1.8e9);
    if (ok && grown) window->services().chat_history().append(added);
    // The close a stop signal takes, right after.
    const auto closing = Clock::now();
    window->quit_app();
    window.reset();
    dispatcher->shutdown();
    const double close_s = ms(Clock::now() - closing) / 1000;
    if (!ok) {
      state.SkipWithError("the history road never ended");
      break;
    }
    if (!remove) {
      const bool untouched = QFileInfo(stored).lastModified() == stored_time && QFileInfo(stored).size() == stored_size;
      const auto now = common::read_json_file(stored);
      const json list = now && now->is_object() ? now->value("chat_messages", json::array()) : json::array();
      // The first conversation ends where the second one's marker stands.
      size_t found = 0;
      std::optional<size_t> at;
      std::optional<size_t> marker;
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].value("key", std::string()) == added.message_key.toStdString()) {
          ++found;
          at = i;
        }
        if (!marker && i > 0 && list[i].value("content", std::string()) == session::kNewChatMarkerText) marker = i;
      }
      std::fprintf(stderr, "close after %s: %.2f s, stored file %s, %zu entries\n", what.c_str(), close_s,
                   untouched ? "untouched" : "written", list.size());
      if (grown ? !(found == 1 && at && marker && *at + 1 == *marker && list.size() == flood.messages + 1)
                : !untouched) {
        state.SkipWithError(grown ? "the request was not stored once in its conversation"
                                  : "the unchanged chat was written again");
        break;
      }
    }
    state.counters["done_s"] = done_s;
    bench::report_goal(state, "longest UI slice of " + what, "longest_ui_slice_ms", slice, 50);
    bench::report_goal(state, "close after " + what, "close_s", close_s, 2.0);
  }
  state.SetLabel(what);
}
BENCHMARK(BM_HistoryOfALargeChat)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

// The close once a 100 MB stored chat of ordinary replies is loaded and
// shown: unchanged (range 0; nothing is written, the stored file keeps its
// bytes and time) or changed by one more message (range 1; the close adds
// it to the file's bytes). "close_s" from the window's close road to its
// end: the road a stop signal takes in the application (goal 2 s).
// A window in `home` until the whole chat of `flood` is in memory and
// shown (and whatever its load wrote back has landed); false when it never
// is.
bool loaded_window(const FloodedHome& flood, const QString& home, std::unique_ptr<ui::window::MainWindow>& window,
                   std::shared_ptr<common::QtUiDispatcher>& dispatcher) {
  const QString app_dir = bench::start_in_app_folder(home);
  dispatcher = std::make_shared<common::QtUiDispatcher>();
  common::install_ui_poster(dispatcher);
  window = std::make_unique<ui::window::MainWindow>(bench::window_bench_options(app_dir, dispatcher));
  const bool ok = bench::spin_until(
      [&] {
        return !window->chat_loading() && window->services().chat_history().size() == flood.messages &&
               !window->session_manager()->reading();
      },
      std::chrono::seconds(1800));
  for (const auto until = Clock::now() + std::chrono::milliseconds(1500); Clock::now() < until;)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return ok;
}

// The window's close road, as a stop signal takes it in the application.
void closed_window(std::unique_ptr<ui::window::MainWindow>& window, std::shared_ptr<common::QtUiDispatcher>& dispatcher) {
  window->quit_app();
  window.reset();
  dispatcher->shutdown();
}

// A home holding `flood`'s session as the application stores it: one start
// and close first, so the stored session holds every member the window
// stores (the benchmark's file holds the chat alone); then a window with
// the chat loaded. The path of the project's stored file.
QString home_with_loaded_chat(const FloodedHome& flood, const QTemporaryDir& run_dir,
                              std::unique_ptr<ui::window::MainWindow>& window,
                              std::shared_ptr<common::QtUiDispatcher>& dispatcher, bool& ok) {
  const QString home = run_dir.filePath(QStringLiteral("home"));
  QDir().mkpath(home + QStringLiteral("/sessions"));
  QFile::copy(QDir(flood.home).filePath(QStringLiteral("session.json")), home + QStringLiteral("/session.json"));
  const QString stored = home + QStringLiteral("/sessions/") + QFileInfo(flood.session_file).fileName();
  QFile::copy(flood.session_file, stored);
  ok = loaded_window(flood, home, window, dispatcher);
  closed_window(window, dispatcher);
  ok = ok && loaded_window(flood, home, window, dispatcher);
  return stored;
}

size_t stored_message_count(const QString& stored) {
  const auto now = common::read_json_file(stored);
  return now && now->is_object() ? session::normalize_session_chat_messages(now->value("chat_messages", json())).size()
                                 : 0;
}

session::ChatMessage one_more_request(const QString& text) {
  return session::ChatMessage::user_turn(text, "chat", "", std::nullopt, std::nullopt, 1.8e9);
}

void BM_CloseAfterTheLoad(benchmark::State& state) {
  const bool changed = state.range(0) == 1;
  FloodedHome& flood = flooded_home(100, kOrdinary);
  const std::string what = std::string(changed ? "changed" : "unchanged") + " chat, " + shape_label(100, kOrdinary);
  for (auto _ : state) {
    QTemporaryDir run_dir;
    std::unique_ptr<ui::window::MainWindow> window;
    std::shared_ptr<common::QtUiDispatcher> dispatcher;
    bool ok = false;
    const QString stored = home_with_loaded_chat(flood, run_dir, window, dispatcher, ok);
    const QDateTime stored_time = QFileInfo(stored).lastModified();
    const qint64 stored_size = QFileInfo(stored).size();
    if (ok && changed)
      window->services().chat_history().append_numbered(one_more_request(QStringLiteral("one more request")));
    const auto closing = Clock::now();
    closed_window(window, dispatcher);
    const double close_s = ms(Clock::now() - closing) / 1000;
    if (!ok) {
      state.SkipWithError("the chat never loaded");
      break;
    }
    const size_t stored_messages = stored_message_count(stored);
    const bool untouched = QFileInfo(stored).lastModified() == stored_time && QFileInfo(stored).size() == stored_size;
    std::fprintf(stderr, "close after the load, %s: %.2f s, stored file %s, %zu messages stored\n", what.c_str(), close_s,
                 untouched ? "untouched" : "written", stored_messages);
    if (changed ? stored_messages != flood.messages + 1 : (!untouched || stored_messages != flood.messages)) {
      state.SkipWithError(changed ? "the changed chat was not stored whole" : "the unchanged chat was written again");
      break;
    }
    state.counters["close_s"] = close_s;
    bench::report_goal(state, "close after the load, " + what, "close_s", close_s, 2.0);
  }
  state.SetLabel(what);
}
BENCHMARK(BM_CloseAfterTheLoad)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

// The close while a save of the loaded 100 MB chat is being written: a
// request is added and saved (as a turn's end saves), another is added
// and the window closed `range(0)` ms later, so the close's own save comes
// behind the one under way at a moment of its write. "close_s" from the
// close road to its end (goal 2 s); the stored file must hold both.
void BM_CloseDuringASave(benchmark::State& state) {
  const int after_ms = static_cast<int>(state.range(0));
  FloodedHome& flood = flooded_home(100, kOrdinary);
  const std::string what = "close " + std::to_string(after_ms) + " ms into a save, " + shape_label(100, kOrdinary);
  for (auto _ : state) {
    QTemporaryDir run_dir;
    std::unique_ptr<ui::window::MainWindow> window;
    std::shared_ptr<common::QtUiDispatcher> dispatcher;
    bool ok = false;
    const QString stored = home_with_loaded_chat(flood, run_dir, window, dispatcher, ok);
    if (!ok) {
      state.SkipWithError("the chat never loaded");
      break;
    }
    window->services().chat_history().append_numbered(one_more_request(QStringLiteral("one more request")));
    window->save_session();
    for (const auto until = Clock::now() + std::chrono::milliseconds(after_ms); Clock::now() < until;)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    window->services().chat_history().append_numbered(one_more_request(QStringLiteral("and another one")));
    const auto closing = Clock::now();
    closed_window(window, dispatcher);
    const double close_s = ms(Clock::now() - closing) / 1000;
    const size_t stored_messages = stored_message_count(stored);
    std::fprintf(stderr, "%s: %.2f s, %zu messages stored\n", what.c_str(), close_s, stored_messages);
    if (stored_messages != flood.messages + 2) {
      state.SkipWithError("the chat was not stored whole");
      break;
    }
    state.counters["close_s"] = close_s;
    bench::report_goal(state, what, "close_s", close_s, 2.0);
  }
  state.SetLabel(what);
}
BENCHMARK(BM_CloseDuringASave)
    ->Arg(0)
    ->Arg(150)
    ->Arg(300)
    ->Arg(450)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  zelo::common::HeldSecretShare held;
  held.publish({QString::fromLatin1(kHeldKey)});
  return zelo::bench::run_widget_benchmarks<zelo::bench::TimedApplication>(
      argc, argv, [](zelo::bench::TimedApplication& app) { g_app = &app; });
}
