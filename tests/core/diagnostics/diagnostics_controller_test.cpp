// The diagnostics pipeline on a fake clock with fake checks: debouncing,
// the passes' switches, and the run numbers that keep rows of a closed
// file, another file or older text off the list.
#include "core/diagnostics/diagnostics_controller.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/common/stop_event.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"

namespace zelo::diagnostics {
namespace {

using namespace std::chrono_literals;

class FakeWindow final : public DiagnosticsWindowPort {
 public:
  std::optional<QString> current_file() override {
    std::lock_guard lock(mutex);
    return file;
  }
  QString editor_text() override {
    std::lock_guard lock(mutex);
    ++whole_reads;
    return text;
  }
  // Stands in for the window's block-by-block read: whole lines up to the
  // first line break past `min_chars`.
  QString editor_text_head(qsizetype min_chars) override {
    std::lock_guard lock(mutex);
    head_reads.push_back(min_chars);
    const qsizetype at = text.indexOf(QLatin1Char('\n'), min_chars);
    return at < 0 ? text : text.left(at + 1);
  }
  void set_diagnostics(const ProblemList& rows) override {
    std::lock_guard lock(mutex);
    published.push_back(rows);
    views.push_back({rows, state});
  }
  void set_diagnostics_state(const DiagnosticsState& next) override {
    std::lock_guard lock(mutex);
    state = next;
    views.push_back({published.empty() ? ProblemList{} : published.back(), state});
  }
  // How many times since view `from` the list was left empty with no pass
  // running: it would say "No problems.".
  int no_problems_since(size_t from) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (size_t i = from; i < views.size(); ++i) n += views[i].first.empty() && !views[i].second.checking;
    return n;
  }
  size_t view_count() {
    std::lock_guard lock(mutex);
    return views.size();
  }
  DiagnosticsState shown_state() {
    std::lock_guard lock(mutex);
    return state;
  }
  std::vector<ProblemList> publications() {
    std::lock_guard lock(mutex);
    return published;
  }
  ProblemList shown() {
    std::lock_guard lock(mutex);
    return published.empty() ? ProblemList{} : published.back();
  }

  std::mutex mutex;
  std::optional<QString> file;
  QString text;
  int whole_reads = 0;
  std::vector<qsizetype> head_reads;
  std::vector<ProblemList> published;
  DiagnosticsState state;
  // Rows and state after every call of the port.
  std::vector<std::pair<ProblemList, DiagnosticsState>> views;
};

// A checker that reports one row per call and can be held until the test
// lets it go (or the run is cancelled).
class FakeChecker {
 public:
  explicit FakeChecker(QString source) : source_(std::move(source)) {}
  DiagnosticsChecks::Checker fn() {
    return [this](const QString& file, const QString& text, const common::StopEvent& cancel) -> common::Result<ProblemList> {
      std::unique_lock lock(mutex_);
      ++calls;
      texts.push_back(text);
      // Checkers notice a cancel every few milliseconds.
      while (hold && !cancel.is_set()) cv_.wait_for(lock, 1ms);
      if (cancel.is_set()) ++cancelled;
      if (fail) return common::Err(QStringLiteral("%1 was stopped: no answer in time").arg(source_));
      return ProblemList{{QStringLiteral("ERROR"), QStringLiteral("%1 row").arg(source_), file, 2, source_}};
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold = false;
    cv_.notify_all();
  }
  int call_count() {
    std::lock_guard lock(mutex_);
    return calls;
  }

  bool hold = false;
  bool fail = false;  // answers as a checker stopped by its time-out
  int calls = 0;
  int cancelled = 0;
  QStringList texts;

 private:
  QString source_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

class DiagnosticsControllerTest : public ::testing::Test {
 public:
  DiagnosticsControllerTest() {
    window.file = QStringLiteral("/p/a.py");
    window.text = QStringLiteral("x = 1\n");
  }

  DiagnosticsController& make() {
    DiagnosticsChecks checks;
    checks.compile_check = [this](const QString& file, const QString& text) {
      ++compiles;
      return compile_rows ? compile_rows(file, text) : ProblemList{};
    };
    checks.compile_reads = compile_reads;
    checks.ruff = ruff.fn();
    checks.pyright = pyright.fn();
    checks.settings = [this] {
      std::lock_guard lock(settings_mutex);
      return settings;
    };
    controller = std::make_unique<DiagnosticsController>(scheduler, window, std::move(checks));
    return *controller;
  }

  // Runs due calls (the workers' results come back as 0 ms timers) until
  // `done` holds; false after 20 s of real time.
  bool settle(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      scheduler.advance(0ms);
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }
  static bool has_source(const ProblemList& rows, const char* source) {
    return std::any_of(rows.begin(), rows.end(), [&](const ProblemEntry& r) { return r.source == source; });
  }
  void set(const std::function<void(DiagnosticsSettings&)>& change) {
    std::lock_guard lock(settings_mutex);
    change(settings);
  }

  test::FakeClock clock;
  test::FakeScheduler scheduler{clock};
  FakeWindow window;
  FakeChecker ruff{QStringLiteral("ruff")};
  FakeChecker pyright{QStringLiteral("pyright")};
  std::atomic<int> compiles{0};
  std::function<ProblemList(const QString&, const QString&)> compile_rows;
  std::function<bool(const QString&)> compile_reads;
  std::mutex settings_mutex;
  DiagnosticsSettings settings;
  std::unique_ptr<DiagnosticsController> controller;
};

TEST_F(DiagnosticsControllerTest, ThreeTriggersWithin100MsRunEachPassOnce) {
  DiagnosticsController& c = make();
  c._refresh_diagnostics_after_file_open();
  scheduler.advance(40ms);
  c._refresh_diagnostics_after_ai();
  scheduler.advance(40ms);
  c._refresh_diagnostics_after_settings_change();
  scheduler.advance(99ms);
  EXPECT_EQ(compiles, 0);
  scheduler.advance(1ms);  // 100 ms after the last trigger
  ASSERT_TRUE(settle([&] { return !window.publications().empty(); }));
  EXPECT_EQ(compiles, 1);
  scheduler.advance(200ms);
  ASSERT_TRUE(settle([&] { return has_source(window.shown(), "pyright"); }));
  scheduler.advance(5000ms);
  EXPECT_EQ(compiles, 1);
  EXPECT_EQ(ruff.call_count(), 1);
  EXPECT_EQ(pyright.call_count(), 1);
  EXPECT_FALSE(c.buffer_pass_pending() || c.tools_pass_pending());
}

TEST_F(DiagnosticsControllerTest, TypingDelaysAndTheTypingSwitch) {
  DiagnosticsController& c = make();
  set([](DiagnosticsSettings& s) { s.python_analysis_on_type = true; });
  c.on_editor_change();
  scheduler.advance(599ms);
  EXPECT_EQ(compiles, 0);
  scheduler.advance(1ms);
  ASSERT_TRUE(settle([&] { return compiles == 1; }));
  scheduler.advance(599ms);
  EXPECT_EQ(ruff.call_count(), 0);
  scheduler.advance(1ms);
  ASSERT_TRUE(settle([&] { return ruff.call_count() >= 1; }));

  // With typing analysis off an edit starts no checker pass, and it leaves
  // one that a save scheduled: the saved text is checked.
  set([](DiagnosticsSettings& s) { s.python_analysis_on_type = false; });
  c.on_editor_change();
  EXPECT_FALSE(c.tools_pass_pending());
  c._refresh_diagnostics_after_save();
  EXPECT_TRUE(c.tools_pass_pending());
  scheduler.advance(50ms);
  c.on_editor_change();
  EXPECT_TRUE(c.tools_pass_pending());
  scheduler.advance(5000ms);
  ASSERT_TRUE(settle([&] { return ruff.call_count() == 2; }));
}

TEST_F(DiagnosticsControllerTest, SaveFollowsItsSwitch) {
  DiagnosticsController& c = make();
  set([](DiagnosticsSettings& s) { s.python_analysis_on_save = false; });
  c._refresh_diagnostics_after_save();
  EXPECT_FALSE(c.buffer_pass_pending() || c.tools_pass_pending());
  set([](DiagnosticsSettings& s) { s.python_analysis_on_save = true; });
  c._refresh_diagnostics_after_save();
  EXPECT_TRUE(c.buffer_pass_pending() && c.tools_pass_pending());
}

TEST_F(DiagnosticsControllerTest, PassSwitchesAndFileKinds) {
  struct Case {
    const char* why;
    std::optional<QString> file;
    std::function<void(DiagnosticsSettings&)> change;
    bool compiles;
    bool checks;
  };
  const Case cases[] = {
      {"a Python file: both passes", QStringLiteral("/p/a.py"), [](DiagnosticsSettings&) {}, true, true},
      {"upper-case extension", QStringLiteral("/p/A.PY"), [](DiagnosticsSettings&) {}, true, true},
      {"Markdown with the language servers on: compile check only", QStringLiteral("/p/notes.md"),
       [](DiagnosticsSettings&) {}, true, false},
      {"Markdown with everything off: nothing", QStringLiteral("/p/notes.md"),
       [](DiagnosticsSettings& s) {
         s.lsp_enabled = false;
         s.spellcheck_enabled = false;
       },
       false, false},
      {"a Python file is compiled whatever lsp_enabled says", QStringLiteral("/p/a.py"),
       [](DiagnosticsSettings& s) { s.lsp_enabled = false; }, true, true},
      {"both checkers off", QStringLiteral("/p/a.py"),
       [](DiagnosticsSettings& s) {
         s.ruff_enabled = false;
         s.pyright_enabled = false;
       },
       true, false},
      {"no file: nothing runs", std::nullopt, [](DiagnosticsSettings&) {}, false, false},
  };
  for (const Case& c : cases) {
    controller.reset();
    compiles = 0;
    ruff.calls = pyright.calls = 0;
    settings = {};
    c.change(settings);
    window.file = c.file;
    window.published.clear();
    make()._refresh_diagnostics_after_file_open();
    scheduler.advance(100ms);
    scheduler.advance(200ms);
    ASSERT_TRUE(settle([&] { return !window.publications().empty(); })) << c.why;
    if (c.checks) {
      ASSERT_TRUE(settle([&] { return has_source(window.shown(), "pyright"); })) << c.why;
    }
    controller->shutdown();
    EXPECT_EQ(compiles > 0, c.compiles) << c.why;
    EXPECT_EQ(ruff.call_count() > 0, c.checks) << c.why;
    if (!c.file) {
      EXPECT_TRUE(window.shown().empty()) << c.why;
    }
  }
}

TEST_F(DiagnosticsControllerTest, ASyntaxErrorStopsTheCheckersButAMissingColonDoesNot) {
  compile_rows = [](const QString& file, const QString& text) {
    return ProblemList{{"ERROR", text.contains("((") ? "'(' was never closed" : "expected ':'", file, 1, "diagnostics"}};
  };
  DiagnosticsController& c = make();
  window.text = "def f()\n    pass\n";
  c._refresh_diagnostics_after_save();
  scheduler.advance(300ms);
  ASSERT_TRUE(settle([&] { return has_source(window.shown(), "pyright"); }));
  EXPECT_EQ(ruff.call_count(), 1);

  window.text = "print((\n";
  c._refresh_diagnostics_after_save();
  scheduler.advance(300ms);
  ASSERT_TRUE(settle([&] { return !has_source(window.shown(), "ruff"); }));
  scheduler.advance(1000ms);
  ASSERT_TRUE(settle([&] { return !c.checks_running() && !c.tools_pass_pending(); }));
  EXPECT_EQ(ruff.call_count(), 1);
  ASSERT_EQ(window.shown().size(), 1u);
  EXPECT_EQ(window.shown()[0].message, "'(' was never closed");
  EXPECT_TRUE(c.last_tool_diagnostics().empty());
}

// A checker run in flight when the user moves on never shows its rows.
TEST_F(DiagnosticsControllerTest, AnOldRunNeverShowsItsRows) {
  struct Case {
    const char* why;
    std::function<void(DiagnosticsControllerTest&, DiagnosticsController&)> move_on;
  };
  const Case cases[] = {
      {"switching to a Markdown file",
       [](DiagnosticsControllerTest& t, DiagnosticsController& c) {
         t.window.file = QStringLiteral("/p/notes.md");
         c._refresh_diagnostics_after_file_open();
       }},
      {"closing the file",
       [](DiagnosticsControllerTest& t, DiagnosticsController& c) {
         t.window.file.reset();
         c._refresh_diagnostics_after_file_open();
       }},
      {"typing a syntax error with typing analysis off",
       [](DiagnosticsControllerTest& t, DiagnosticsController& c) {
         t.window.text = QStringLiteral("print((\n");
         c.on_editor_change();
         t.scheduler.advance(600ms);
         ASSERT_TRUE(t.settle([&] { return t.compiles == 2; }));
       }},
  };
  for (const Case& c : cases) {
    controller.reset();
    window.file = QStringLiteral("/p/a.py");
    window.text = QStringLiteral("x = 1\n");
    window.published.clear();
    compiles = 0;
    ruff.calls = 0;
    settings = {};
    settings.python_analysis_on_type = false;
    compile_rows = [](const QString& file, const QString& text) {
      return text.contains("((") ? ProblemList{{"ERROR", "'(' was never closed", file, 1, "diagnostics"}} : ProblemList{};
    };
    ruff.hold = true;
    DiagnosticsController& dc = make();
    dc._refresh_diagnostics_after_file_open();
    scheduler.advance(300ms);
    ASSERT_TRUE(settle([&] { return ruff.call_count() >= 1; })) << c.why;
    c.move_on(*this, dc);
    // The old run's checkers finish now (or were cancelled already).
    ruff.release();
    scheduler.advance(1000ms);
    settle([&] { return !dc.checks_running(); });
    for (const ProblemList& rows : window.publications())
      EXPECT_FALSE(has_source(rows, "ruff") || has_source(rows, "pyright")) << c.why;
    controller.reset();
  }
}

TEST_F(DiagnosticsControllerTest, ANewerRunEndsTheOlderOnesCheckersAndOnlyItsRowsShow) {
  ruff.hold = true;
  DiagnosticsController& c = make();
  c._refresh_diagnostics_after_save();
  scheduler.advance(300ms);
  ASSERT_TRUE(settle([&] { return ruff.call_count() >= 1; }));
  window.text = QStringLiteral("x = 2\n");
  c._refresh_diagnostics_after_save();
  scheduler.advance(300ms);
  // The first run was cancelled; the second one waits in ruff.
  ASSERT_TRUE(settle([&] { return ruff.call_count() >= 2; }));
  ruff.release();
  ASSERT_TRUE(settle([&] { return has_source(window.shown(), "pyright"); }));
  EXPECT_EQ(ruff.cancelled, 1);
  EXPECT_EQ(ruff.texts.last(), "x = 2\n");
}

TEST_F(DiagnosticsControllerTest, ShutdownEndsARunningCheckAndPublishesNothingMore) {
  ruff.hold = true;
  DiagnosticsController& c = make();
  c._refresh_diagnostics_after_save();
  scheduler.advance(300ms);
  ASSERT_TRUE(settle([&] { return ruff.call_count() >= 1; }));
  const size_t before = window.publications().size();
  c.shutdown();  // joins: the held checker sees its cancel
  EXPECT_EQ(ruff.cancelled, 1);
  scheduler.advance(1000ms);
  EXPECT_EQ(window.publications().size(), before);
  c._refresh_diagnostics_after_ai();
  EXPECT_FALSE(c.buffer_pass_pending());
}

TEST_F(DiagnosticsControllerTest, RowsAreDeduplicatedAndTheSpellCheckerPlugsIn) {
  class Speller final : public SpellingCheck {
   public:
    ProblemList get_spelling_diagnostics(const QString& file, const QString&, const QString& mode,
                                         double threshold) override {
      return {{"INFO", QStringLiteral("spelling %1 %2").arg(mode).arg(threshold), file, 1, "spelling"}};
    }
  };
  compile_rows = [](const QString& file, const QString&) {
    return ProblemList{{"ERROR", "ruff row", file, 2, "ruff"}};  // the same row the fake ruff gives
  };
  DiagnosticsController& c = make();
  c._refresh_diagnostics_after_ai();
  scheduler.advance(300ms);
  ASSERT_TRUE(settle([&] { return has_source(window.shown(), "pyright"); }));
  EXPECT_EQ(window.shown().size(), 2u);  // compile's copy of the ruff row, pyright's

  c.set_spelling_check(std::make_shared<Speller>());
  set([](DiagnosticsSettings& s) {
    s.spellcheck_mode = "all_text";
    s.spellcheck_threshold = 2.5;
  });
  c._refresh_diagnostics_after_ai();
  scheduler.advance(100ms);
  ASSERT_TRUE(settle([&] { return has_source(window.shown(), "spelling"); }));
  const ProblemList shown = window.shown();
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                          [](const ProblemEntry& r) { return r.message == "spelling all_text 2.5"; }));
  set([](DiagnosticsSettings& s) { s.spellcheck_enabled = false; });
  c._refresh_diagnostics_after_ai();
  scheduler.advance(100ms);
  ASSERT_TRUE(settle([&] { return !has_source(window.shown(), "spelling"); }));
}

// The list shows the open file's rows only: another file's go the moment
// the trigger for the new file (or for none) comes; ruff's rows show while
// pyright still runs.
TEST_F(DiagnosticsControllerTest, OnlyTheOpenFilesLatestRowsShow) {
  DiagnosticsController& c = make();
  c._refresh_diagnostics_after_file_open();
  scheduler.advance(300ms);
  ASSERT_TRUE(settle([&] { return has_source(window.shown(), "pyright"); }));
  EXPECT_EQ(window.shown().front().file, "/p/a.py");

  for (const std::optional<QString>& next : {std::optional<QString>(QStringLiteral("/p/b.py")), std::optional<QString>()}) {
    pyright.hold = true;
    window.file = next;
    const size_t before = window.publications().size();
    c._refresh_diagnostics_after_file_open();
    ASSERT_EQ(window.publications().size(), before + 1) << "at once, before any pass";
    EXPECT_TRUE(window.shown().empty());
    if (!next) break;
    // b.py's run: ruff's row shows while pyright is held.
    scheduler.advance(300ms);
    ASSERT_TRUE(settle([&] { return has_source(window.shown(), "ruff"); }));
    EXPECT_FALSE(has_source(window.shown(), "pyright"));
    pyright.release();
    ASSERT_TRUE(settle([&] { return has_source(window.shown(), "pyright"); }));
    for (const ProblemEntry& row : window.shown()) EXPECT_EQ(row.file, "/p/b.py");

    // A save of b.py: its checker rows stay while the new run works.
    pyright.hold = true;
    ruff.hold = true;
    c._refresh_diagnostics_after_save();
    scheduler.advance(300ms);
    ASSERT_TRUE(settle([&] { return ruff.call_count() == 3; }));
    EXPECT_TRUE(has_source(window.shown(), "ruff") && has_source(window.shown(), "pyright"));
    ruff.release();
    pyright.release();
    ASSERT_TRUE(settle([&] { return !c.checks_running() && !c.state().checking; }));
    EXPECT_TRUE(has_source(window.shown(), "ruff") && has_source(window.shown(), "pyright"));
  }
}

// A re-run over a file with errors never empties the list: each checker's
// rows stay until its own new rows replace them, and the state says a pass
// runs. Over a list with no rows yet, the state says so too ("Checking…"
// in the panel, never "No problems.").
TEST_F(DiagnosticsControllerTest, ARerunNeverEmptiesTheListOverErrors) {
  struct Case {
    const char* why;
    std::function<void(DiagnosticsController&)> trigger;
  };
  const Case cases[] = {
      {"a save", [](DiagnosticsController& c) { c._refresh_diagnostics_after_save(); }},
      {"a terminal command", [](DiagnosticsController& c) { c._refresh_diagnostics_after_ai(); }},
      {"the file opened again", [](DiagnosticsController& c) { c._refresh_diagnostics_after_file_open(); }},
      {"typing with typing analysis on", [](DiagnosticsController& c) { c.on_editor_change(); }},
  };
  for (const Case& k : cases) {
    controller.reset();
    window.published.clear();
    window.views.clear();
    window.state = {};
    ruff.hold = pyright.hold = true;
    DiagnosticsController& c = make();
    c._refresh_diagnostics_after_file_open();
    scheduler.advance(300ms);
    ASSERT_TRUE(settle([&] { return ruff.call_count() >= 1 && window.shown_state().checking; })) << k.why;
    EXPECT_TRUE(window.shown().empty());
    EXPECT_EQ(window.no_problems_since(0), 0) << k.why << ": no rows yet, but a pass runs";
    ruff.release();
    pyright.release();
    ASSERT_TRUE(settle([&] { return has_source(window.shown(), "pyright") && !window.shown_state().checking; }))
        << k.why;

    const size_t from = window.view_count();
    ruff.hold = pyright.hold = true;
    window.text = QStringLiteral("x = 2\n");
    k.trigger(c);
    scheduler.advance(1200ms);
    ASSERT_TRUE(settle([&] { return ruff.call_count() >= 2; })) << k.why;
    EXPECT_TRUE(window.shown_state().checking) << k.why;
    EXPECT_TRUE(has_source(window.shown(), "ruff") && has_source(window.shown(), "pyright")) << k.why;
    ruff.release();
    ASSERT_TRUE(settle([&] { return pyright.call_count() >= 2; })) << k.why;
    EXPECT_TRUE(has_source(window.shown(), "ruff") && has_source(window.shown(), "pyright")) << k.why;
    pyright.release();
    ASSERT_TRUE(settle([&] { return !c.checks_running() && !window.shown_state().checking; })) << k.why;
    EXPECT_EQ(window.shown().size(), 2u) << k.why;
    EXPECT_EQ(window.no_problems_since(from), 0) << k.why;
  }
}

// Rows found in text that has changed since are marked at once (before any
// pass), and stay marked until every check shown has read the current
// text: the compile check after the typing pause, the checkers (typing
// analysis off) at the next save. Text changed back, or changed without
// an edit (a model's write the window loaded), is read as it is.
TEST_F(DiagnosticsControllerTest, RowsOfOlderTextAreMarkedUntilCheckedAgain) {
  compile_rows = [](const QString& file, const QString& text) {
    return text.contains("bad") ? ProblemList{{"ERROR", "expected ':'", file, 1, "diagnostics"}} : ProblemList{};
  };
  settings.python_analysis_on_type = false;
  DiagnosticsController& c = make();
  c._refresh_diagnostics_after_file_open();
  scheduler.advance(300ms);
  ASSERT_TRUE(settle([&] { return has_source(window.shown(), "pyright") && !window.shown_state().checking; }));
  EXPECT_FALSE(window.shown_state().edited_since);

  // An edit: marked at once.
  window.text = QStringLiteral("x = 1\ny = 2\n");
  c.on_editor_change();
  EXPECT_TRUE(window.shown_state().edited_since);
  // The compile check reads the new text; the checkers' rows are still of
  // the old one.
  scheduler.advance(600ms);
  ASSERT_TRUE(settle([&] { return compiles == 2 && !window.shown_state().checking; }));
  EXPECT_TRUE(window.shown_state().edited_since);
  EXPECT_EQ(ruff.call_count(), 1);
  c._refresh_diagnostics_after_save();
  scheduler.advance(300ms);
  ASSERT_TRUE(settle([&] { return ruff.call_count() == 2 && !window.shown_state().checking; }));
  EXPECT_FALSE(window.shown_state().edited_since);

  // Typed and taken back: the pause's pass finds the checked text again.
  window.text = QStringLiteral("x = 1\ny = 2\nz\n");
  c.on_editor_change();
  EXPECT_TRUE(window.shown_state().edited_since);
  window.text = QStringLiteral("x = 1\ny = 2\n");
  c.on_editor_change();
  scheduler.advance(600ms);
  ASSERT_TRUE(settle([&] { return compiles == 4 && !window.shown_state().checking; }));
  EXPECT_FALSE(window.shown_state().edited_since);

  // Only the compile check's own rows: they are of the current text once
  // it has run.
  window.text = QStringLiteral("bad\n");
  c._refresh_diagnostics_after_ai();  // the text changed without a key
  scheduler.advance(100ms);
  ASSERT_TRUE(settle([&] { return compiles == 5 && !window.shown_state().checking; }));
  EXPECT_TRUE(has_source(window.shown(), "diagnostics"));
  EXPECT_TRUE(window.shown_state().edited_since) << "the checkers' rows are of the earlier text";
  scheduler.advance(200ms);
  ASSERT_TRUE(settle([&] { return ruff.call_count() == 3 && !window.shown_state().checking; }));
  EXPECT_FALSE(window.shown_state().edited_since);
  EXPECT_EQ(window.shown().size(), 3u);
}

// The compile check and the checkers read the whole text; spelling reads
// at most 200,000 characters, cut where a line ends.
TEST_F(DiagnosticsControllerTest, TheChecksReadTheWholeTextAndSpellingItsWholeLines) {
  class Speller final : public SpellingCheck {
   public:
    ProblemList get_spelling_diagnostics(const QString&, const QString& text, const QString&, double) override {
      std::lock_guard lock(mutex);
      seen = text;
      return {};
    }
    std::mutex mutex;
    QString seen;
  };
  auto speller = std::make_shared<Speller>();
  QString compiled;
  compile_rows = [&](const QString&, const QString& text) {
    compiled = text;
    return ProblemList{};
  };
  const QString line = QString(99, 'a') + u'\n';
  window.text = line.repeated(2100);  // 210,000 characters
  DiagnosticsController& c = make();
  c.set_spelling_check(speller);
  c._refresh_diagnostics_after_save();
  scheduler.advance(300ms);
  ASSERT_TRUE(settle([&] { return has_source(window.shown(), "pyright"); }));
  EXPECT_EQ(compiled.size(), window.text.size());
  EXPECT_EQ(ruff.texts.last().size(), window.text.size());
  std::lock_guard lock(speller->mutex);
  EXPECT_EQ(speller->seen, line.repeated(2000));

  struct Case {
    QString text;
    QString spelled;
  };
  for (const Case& k : {Case{"ab\ncd", "ab\ncd"}, Case{"ab\ncd\nef", "ab\ncd\nef"}, Case{"ab\ncd\nefg", "ab\ncd\n"},
                        Case{"ab\ncdefgh\nij", "ab\n"}, Case{QString(12, 'x'), QString()}})
    EXPECT_EQ(spelling_text(k.text, 8), k.spelled) << k.text.toStdString();
}

// A typing pause in a large file the compile check does not read copies
// only the start the spell checker reads out of the editor, never the whole
// text; a file it reads is read whole.
TEST_F(DiagnosticsControllerTest, AFileTheCompileCheckSkipsIsReadOnlyAsFarAsSpelling) {
  class Speller final : public SpellingCheck {
   public:
    ProblemList get_spelling_diagnostics(const QString& file, const QString& text, const QString&, double) override {
      std::lock_guard lock(mutex);
      seen = text;
      return {{"INFO", "spelling row", file, 1, "spelling"}};
    }
    std::mutex mutex;
    QString seen;
  };
  struct Case {
    const char* why;
    QString file;
    bool python_only_compile;  // the real check's rule; else it reads every file
    bool whole;
  };
  const Case cases[] = {
      {"Markdown: spelling's start only", "/p/notes.md", true, false},
      {"a log file: spelling's start only", "/p/big.log", true, false},
      {"Python: read whole for the compile check", "/p/a.py", true, true},
      {"a compile check that reads every file gets the whole text", "/p/notes.md", false, true},
  };
  const QString line = QString(99, 'w') + u'\n';
  const QString text = line.repeated(4000);  // 400,000 characters
  for (const Case& k : cases) {
    controller.reset();
    compiles = 0;
    compile_reads = k.python_only_compile ? std::function<bool(const QString&)>(
                                                [](const QString& f) { return f.endsWith(".py"); })
                                          : nullptr;
    {
      std::lock_guard lock(window.mutex);
      window.file = k.file;
      window.text = text;
      window.whole_reads = 0;
      window.head_reads.clear();
      window.published.clear();
    }
    auto speller = std::make_shared<Speller>();
    DiagnosticsController& c = make();
    c.set_spelling_check(speller);
    c.on_editor_change();
    scheduler.advance(1000ms);
    ASSERT_TRUE(settle([&] { return has_source(window.shown(), "spelling"); })) << k.why;
    controller->shutdown();
    EXPECT_EQ(compiles > 0, k.whole) << k.why;
    std::lock_guard lock(window.mutex);
    EXPECT_EQ(window.whole_reads > 0, k.whole) << k.why;
    EXPECT_EQ(window.head_reads.empty(), k.whole) << k.why;
    for (qsizetype asked : window.head_reads) EXPECT_EQ(asked, DiagnosticsController::kMaxSpellingChars) << k.why;
    std::lock_guard spelled(speller->mutex);
    EXPECT_EQ(speller->seen, spelling_text(text, DiagnosticsController::kMaxSpellingChars)) << k.why;
  }
}

// A checker stopped by its time-out gave no result: its last rows stay,
// marked as found in older text once the text changed, until a run that
// answers replaces them.
TEST_F(DiagnosticsControllerTest, ACheckerThatTimesOutKeepsItsLastRows) {
  DiagnosticsController& c = make();
  c._refresh_diagnostics_after_file_open();
  scheduler.advance(300ms);
  ASSERT_TRUE(settle([&] { return has_source(window.shown(), "pyright") && !window.shown_state().checking; }));
  const size_t from = window.view_count();

  ruff.fail = pyright.fail = true;
  {
    std::lock_guard lock(window.mutex);
    window.text = QStringLiteral("x = 2\n");
  }
  c.on_editor_change();
  c._refresh_diagnostics_after_save();
  scheduler.advance(300ms);
  ASSERT_TRUE(settle([&] { return pyright.call_count() == 2 && !c.checks_running() && !window.shown_state().checking; }));
  EXPECT_TRUE(has_source(window.shown(), "ruff") && has_source(window.shown(), "pyright"));
  EXPECT_EQ(window.no_problems_since(from), 0);
  EXPECT_TRUE(window.shown_state().edited_since);

  ruff.fail = pyright.fail = false;
  c._refresh_diagnostics_after_save();
  scheduler.advance(300ms);
  ASSERT_TRUE(settle([&] { return pyright.call_count() == 3 && !c.checks_running() && !window.shown_state().checking; }));
  EXPECT_TRUE(has_source(window.shown(), "ruff") && has_source(window.shown(), "pyright"));
  EXPECT_FALSE(window.shown_state().edited_since);
}

}  // namespace
}  // namespace zelo::diagnostics
