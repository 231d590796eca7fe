// The model's READ_FILE tool through the reply executor, over a real
// FileManager on a temporary project: what reaches the history, what is
// refused and why, the read memory, read loops, the post-read and
// discovery follow-ups, the repair read gate and the verification step.
#include <gtest/gtest.h>

#include <QFile>
#include <condition_variable>

#include "core/agent/read_tool.h"
#include "core/requirements/followup_classification.h"
#include "executor_fixture.h"
#include "support/iconv.h"

namespace zelo::agent {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeScheduler;

// Subsystem 7 as the read tool sees it.
class ReadCompletion final : public turn::NullCompletionServices {
 public:
  bool is_orchestration_blocking_disabled() const override { return unblocked; }
  bool has_pending_validation_issues() const override { return pending; }
  // The lookup compares the exact string, so a test has to name the target by the same key the
  // tool asks with.
  bool is_active_validation_rewrite_target(const QString& path) const override { return rewrite_targets.count(path); }
  std::optional<turn::NextTaskInfo> get_next_incomplete_task_info() const override { return next_task; }
  // With these defaults nothing is pending and there is no rewrite target, so the repair gate
  // stays out of the way until a test sets them.
  bool unblocked = false;
  bool pending = false;
  std::set<QString> rewrite_targets;
  std::optional<turn::NextTaskInfo> next_task;
};

// Notes which repair step was asked for, in order, and starts nothing, so a test sees the decision
// without a thread or a new turn behind it.
class RecordingRepair final : public turn::ValidationReadRepair {
 public:
  // The reason is given even when stop is false, so the first value is the one that decides.
  std::pair<bool, QString> should_stop_validation_noop_followup() override { return {stop, QStringLiteral("no-op")}; }
  void schedule_verification_failed_repair_followup(const QString&) override { steps << "verification_repair"; }
  void schedule_validation_repair_followup(const QString&) override { steps << "validation_repair"; }
  bool stop = false;
  QStringList steps;
};

class RecordingRemaining final : public turn::RemainingTaskFollowups {
 public:
  void schedule_remaining_task_followup(const QString&) override { ++scheduled; }
  int scheduled = 0;
};

// Where follow-ups enter the turn: each is recorded, and a test may wait.
class RecordingTurnEntry final : public turn::FollowupTurnEntry {
 public:
  struct Entered {
    QString prompt;
    turn::ContinuationSource source;
  };
  // Called from worker threads, hence the lock. It runs no turn, so a chain of follow-ups goes on
  // just when the test sends the next reply itself.
  void enter_followup_turn(const QString& prompt, const turn::FollowupTicket& ticket,
                           const common::StopEvent&) override {
    std::lock_guard lock(mutex_);
    entered_.push_back({prompt, ticket.source});
    cv_.notify_all();
  }
  // Returns at once if enough turns have already entered, and false after 10 seconds. It waits for
  // at least count entries, so a test that needs an exact number has to check the size as well.
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return entered_.size() >= count; });
  }
  // Hands out a copy made under the lock, so the caller can go through it while workers add more.
  std::vector<Entered> entered() const {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Entered> entered_;
};

// Reads through the gateway, with a refusal put in front of one file.
class FaultySource final : public ReadSource {
 public:
  explicit FaultySource(workspace::FileManager& files) : files_(files) {}
  common::Result<QString> read_text(const QString& path) override {
    // The file itself exists, so this gives a read error that must not be taken for a missing
    // file.
    if (path.endsWith(denied)) return common::Err(QStringLiteral("[SECURITY] Read permission denied: ") + path);
    return files_.read_file(path);
  }
  // Refuses before the range is looked at, so a ranged read fails in the same way as a whole one.
  common::Result<workspace::FileLines> read_lines(const QString& path, int64_t first, int64_t last) override {
    if (path.endsWith(denied)) return common::Err(QStringLiteral("[SECURITY] Read permission denied: ") + path);
    return files_.read_file_lines(path, first, last);
  }
  QString denied = QStringLiteral("secret.txt");

 private:
  // A reference, so the manager has to outlive this object; in the fixture files is declared
  // before source for that.
  workspace::FileManager& files_;
};

// Every line names its own number, so the text that comes back shows which range was read.
QByteArray numbered_lines(int count) {
  QByteArray out;
  for (int i = 1; i <= count; ++i) out += "line " + QByteArray::number(i) + "\n";
  return out;
}

// An empty start or end leaves its parameter out of the call. The path is inserted as it is, so a
// test can add a suffix such as :40 or a second number.
QString read_call(const QString& path, const QString& start = {}, const QString& end = {}) {
  QString call = QStringLiteral("<call name=\"READ_FILE\"><parameter name=\"file_path\">%1</parameter>").arg(path);
  if (!start.isEmpty()) call += QStringLiteral("<parameter name=\"start_line\">%1</parameter>").arg(start);
  if (!end.isEmpty()) call += QStringLiteral("<parameter name=\"end_line\">%1</parameter>").arg(end);
  return call + QStringLiteral("</call>");
}

// Joins the real tool, executor and file manager to recorders for the follow-ups, repairs and
// chat. Replies run on the test's thread, while follow-ups reach entry from a worker, so a test
// waits on entry before it looks at a prompt.
class ReadToolTest : public test::TempProjectTest {
 protected:
  ReadToolTest() {
    // The metrics are reset first, as a test reads them through a pointer later. attach_turn then
    // makes entry the place where follow-ups arrive, in place of a turn engine.
    quality._reset_turn_quality_metrics();
    followups.attach_turn(&entry);
    request("read things");
  }
  // The workers use entry and state, so they have to end before the members are destroyed.
  ~ReadToolTest() override { workers.stop_all(); }

  ExecutorServices services() {
    return {&state, &history, &ui, &files, &completion, &quality, &followups, &keys, &fallback, &terminal, &tool,
            &created};
  }
  // Also used by tests that need a second tool with one dependency changed: they take this set,
  // replace a field and build their own ReadTool.
  ReadToolDeps tool_deps() {
    ReadToolDeps d;
    d.state = &state;
    d.history = &history;
    d.ui = &ui;
    d.files = &files;
    d.completion = &completion;
    d.quality = &quality;
    d.followups = &followups;
    d.keys = &keys;
    d.failed_reads = &failed;
    // Read at the time of the call, so a test can change context_tokens after the tool has been
    // built.
    d.context_tokens = [this] { return context_tokens; };
    d.repair = &repair;
    d.remaining = &remaining;
    d.source = &source;
    // Fixed, so that the suggested commands do not depend on the machine the tests run on.
    d.platform = config::HostPlatform::linux;
    return d;
  }
  // Passing failed to on_send lets a new request forget the files an earlier one found missing.
  // request_text is what keys sees as the user's words.
  void request(const QString& text) {
    state.on_send(text, requirements::RequestSpec{}, failed);
    request_text = text;
  }
  // One reply, run as the turn runs it (the slot released first).
  void reply(const QString& text) {
    state.on_turn_start();
    state.on_reply_start();
    executor.execute_atomic_file_operations(text, false);
  }
  QStringList tool_outputs() const { return test::tool_outputs_of(history); }
  // With no output yet the index is -1, and value() then gives an empty string instead of failing.
  QString last_output() const { return tool_outputs().value(tool_outputs().size() - 1); }
  QStringList chat() const { return test::chat_lines(ui); }
  // Counts lines that contain the part, case included, so a short part also matches longer lines
  // that hold it.
  int chat_count(const QString& part) const {
    int n = 0;
    for (const QString& line : chat()) n += line.contains(part) ? 1 : 0;
    return n;
  }
  QString last_prompt() {
    const auto all = entry.entered();
    return all.empty() ? QString() : all.back().prompt;
  }

  QString request_text;
  int64_t context_tokens = 16000;
  workspace::FileManager files{project.path()};
  turn::AgentState state;
  session::ChatHistory history;
  test::RecordingAgentUi ui;
  ReadCompletion completion;
  turn::PathKeys keys{{&state, &files, &history, [this] { return request_text; }}};
  TurnQuality quality{{&state, &completion, &keys, &history, &ui}};
  FakeClock clock;
  FakeScheduler scheduler{clock};
  WorkerThreads workers;
  FollowupController followups{{&state, &completion, &keys, &workers, &scheduler}};
  RecordingTurnEntry entry;
  turn::GuardedPathSet failed;
  RecordingRepair repair;
  RecordingRemaining remaining;
  FaultySource source{files};
  NullSearchReplaceFallback fallback;
  test::RecordingTerminalSteps terminal;
  session::CreatedFilesLog created;
  // The tool and the executor come last because their constructors receive pointers to the members
  // above, and the executor also one to the tool.
  ReadTool tool{tool_deps()};
  AtomicReplyExecutor executor{services()};
};

TEST_F(ReadToolTest, ReadsWholeFilesAndLineRangesAsTheModelAskedForThem) {
  // The file on disk is App.js while the calls say app.js or App.JS, so each case also relies on
  // the lookup ignoring case.
  project.write("src/App.js", numbered_lines(100));
  struct Case {
    const char* why;
    QString call;
    QStringList head;  // the first lines of the result
    QString first_text_line;
  };
  // A start of 40 asks for 40-159 and the file has 100 lines, so 40-100 comes back. The heading
  // line with the requested lines appears just for ranges.
  const std::vector<Case> cases = {
      {"a start alone reads 120 lines, clamped to the file", read_call("src/app.js:40"),
       {"[READ_FILE_RESULT] src/app.js:40-100", "[Requested lines 40-100 of 100]", "```js"}, "line 40"},
      {"a reversed range is swapped", read_call("src/app.js 40 10"),
       {"[READ_FILE_RESULT] src/app.js:10-40", "[Requested lines 10-40 of 100]", "```js"}, "line 10"},
      {"asterisks and another case: the whole file, named as the model wrote it", read_call("**Src/App.JS**"),
       {"[READ_FILE_RESULT] Src/App.JS", "```js"}, "line 1"},
      {"an end alone reads the whole file, labelled by the path", read_call("src/app.js", "", "30"),
       {"[READ_FILE_RESULT] src/app.js", "```js"}, "line 1"},
      {"a range past the end is clamped", read_call("src/app.js", "90", "300"),
       {"[READ_FILE_RESULT] src/app.js:90-100", "[Requested lines 90-100 of 100]", "```js"}, "line 90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    reply(c.call);
    const QStringList lines = last_output().split('\n');
    // There must be room for the head, at least one line of text and the closing fence, or the
    // indexes below would run past the end.
    ASSERT_GT(lines.size(), c.head.size() + 1);
    EXPECT_EQ(lines.mid(0, c.head.size()), c.head);
    EXPECT_EQ(lines.at(c.head.size()), c.first_text_line);
    EXPECT_EQ(lines.last(), QStringLiteral("```"));
  }
  EXPECT_EQ(chat_count("📖 Read: src/app.js (lines 40-100/100)"), 1);
  // The part matches the three ranged reads and the whole read under this spelling, 4 in all.
  // Src/App.JS differs in case and is counted by itself.
  EXPECT_EQ(chat_count("📖 Read: src/app.js"), 4);
  EXPECT_EQ(chat_count("📖 Read: Src/App.JS"), 1);
}

// The model reads a file's letters in the file's own encoding, as the
// editor shows them, whole or as a range.
TEST_F(ReadToolTest, AFileIsReadInItsOwnEncoding) {
  const QString text = QString::fromUtf8("başlık = çay\nson satır\n");
  // In this encoding the Turkish letters are single bytes that do not form valid UTF-8, so reading
  // the file as UTF-8 would spoil them.
  project.write("notlar.txt", test::iconv_from_utf8("WINDOWS-1254", text));
  // The byte order mark is put in by hand and the lines end in CRLF; the model is still to see
  // plain line feeds.
  project.write("utf16.txt", "\xFF\xFE" + test::iconv_from_utf8("UTF-16LE", QString(text).replace("\n", "\r\n")));
  reply(read_call("notlar.txt"));
  EXPECT_TRUE(last_output().contains(QString::fromUtf8("\nbaşlık = çay\nson satır\n"))) << last_output().toStdString();
  reply(read_call("utf16.txt", "2", "2"));
  EXPECT_TRUE(last_output().contains(QString::fromUtf8("\nson satır\n"))) << last_output().toStdString();
}

TEST_F(ReadToolTest, AMissingFileIsToldOnceThenSkippedForTheRestOfTheRequest) {
  reply(read_call("nope.js"));
  QStringList outputs = tool_outputs();
  // The first miss gives two outputs, the notice and the result block. The second miss adds just a
  // block marked as skipped, which makes three.
  ASSERT_EQ(outputs.size(), 2);
  EXPECT_EQ(outputs[0], QStringLiteral("[SYSTEM]: File 'nope.js' does not exist."));
  EXPECT_TRUE(outputs[1] == "[READ_FILE_RESULT] nope.js\n```\n[FILE_NOT_FOUND] nope.js\n```") << outputs[1].toStdString();
  EXPECT_EQ(chat_count("❌ File not found: nope.js"), 1);

  reply(read_call("nope.js"));
  outputs = tool_outputs();
  ASSERT_EQ(outputs.size(), 3) << "no second notice";
  EXPECT_TRUE(outputs[2].contains("[SKIPPED: File does not exist] nope.js"));
  EXPECT_EQ(chat_count("❌ File not found"), 1);

  request("next request");
  reply(read_call("nope.js"));
  EXPECT_TRUE(last_output().contains("[FILE_NOT_FOUND] nope.js")) << "a new request looks again";
}

TEST_F(ReadToolTest, PathsOutsideTheProjectAndSystemLocationsAreRefusedUnread) {
  test::TempDir outside;
  outside.write("x", "outside secret");
  project.link(outside.file("x"), "leak.txt");
  project.write("docs/windows.md", "notes");
  const std::vector<std::pair<const char*, QString>> cases = {
      {"a parent folder", "../x"},
      {"a parent folder through a project folder", "docs/../../x"},
      {"a system file", "/etc/passwd"},
      {"a link leading out", "leak.txt"},
      {"a project file whose path names a system location", "docs/windows.md"},
  };
  for (const auto& [why, path] : cases) {
    SCOPED_TRACE(why);
    // A refusal adds exactly one message, unlike a missing file, which adds a notice and a result
    // block.
    const size_t before = history.size();
    reply(read_call(path));
    const QStringList outputs = tool_outputs();
    ASSERT_EQ(history.size(), before + 1);
    EXPECT_TRUE(outputs.last().startsWith("[SYSTEM TOOL FAILURE] READ_FILE for '")) << outputs.last().toStdString();
    EXPECT_FALSE(outputs.last().contains("outside secret"));
  }
  EXPECT_TRUE(last_output().endsWith("Reason: READ_FILE blocked."));
  EXPECT_TRUE(failed.empty()) << "nothing was taken for missing";
  // One for each of the five cases above.
  EXPECT_EQ(quality.metrics()->system_blocked_progress, 5);

  // An absolute path names a project file by its key, as "/index.html"
  // does: a file elsewhere on the machine is never read.
  reply(read_call(outside.file("x")));
  EXPECT_FALSE(tool_outputs().join('\n').contains("outside secret"));
  // mid(1) takes off the leading slash: the rest is looked up as a path inside the project, where
  // there is no such file.
  EXPECT_TRUE(last_output().contains("[FILE_NOT_FOUND] " + outside.file("x").mid(1)));
  project.write("index.html", "<p>root page</p>");
  reply(read_call("/index.html"));
  EXPECT_TRUE(last_output().contains("<p>root page</p>"));
}

TEST_F(ReadToolTest, WithoutAProjectEveryReadIsRefused) {
  workspace::FileManager closed;
  ReadToolDeps d = tool_deps();
  d.files = &closed;
  // The fixture's source still reads from the open project, so it has to go along with files for
  // the tool to have nothing to read from.
  d.source = nullptr;
  ReadTool no_project(d);
  const auto results = no_project._execute_read_requests({normalize_read_request(QStringLiteral("notes.txt"))});
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(tool_outputs().last().contains("No project folder is open"));
  // The file may well exist once a project is open, so it must not be remembered as missing.
  EXPECT_TRUE(failed.empty());
}

TEST_F(ReadToolTest, AnExistingPathThatCannotBeReadIsRefusedWithItsReasonNeverReportedMissing) {
  QDir(project.path()).mkpath("assets");
  {
    // The surrounding block closes the file before the tool reads it.
    QFile big(project.file("big.log"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(60LL * 1024 * 1024)) << "sparse: no disk used";
  }
  project.write("secret.txt", "hidden");
  // The folder and the oversized file are refused by the file manager. secret.txt is refused by
  // FaultySource through its name, so the test does not depend on file permissions, which a root
  // user would pass.
  const std::vector<std::pair<QString, QString>> cases = {
      {"assets", "Not a file"},
      {"big.log", "File too large"},
      {"secret.txt", "Read permission denied"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path.toStdString());
    // The whole and the ranged read go through different calls of the source, so both have to pass
    // on the reason.
    for (const QString& call : {read_call(path), read_call(path, "1", "5")}) {
      reply(call);
      EXPECT_TRUE(last_output().startsWith("[SYSTEM TOOL FAILURE] READ_FILE for '" + path + "'"));
      EXPECT_TRUE(last_output().contains(reason)) << last_output().toStdString();
      EXPECT_FALSE(failed.contains(path)) << "never cached as missing";
    }
  }
  EXPECT_EQ(chat_count("File not found"), 0);
}

TEST_F(ReadToolTest, NamesThatDifferOnlyInCaseAreRefusedAsAmbiguous) {
  // This needs a file system that tells the two names apart. A.TXT equals neither, but matches
  // both once case is ignored, so choosing one would be a guess.
  project.write("a.txt", "lower");
  project.write("A.txt", "upper");
  reply(read_call("A.TXT"));
  EXPECT_TRUE(last_output().startsWith("[SYSTEM TOOL FAILURE] READ_FILE for 'A.TXT'")) << last_output().toStdString();
  EXPECT_FALSE(last_output().contains("lower"));
  EXPECT_FALSE(last_output().contains("upper"));
}

TEST_F(ReadToolTest, ALongFileIsCutInTheMiddleToTheSelectedModelsCap) {
  // The 40000 characters are cut to 7500 from the head and 7500 from the tail. The run of 7501
  // checked below would mean that the head got more than its half.
  context_tokens = 2000;  // cap 15000
  project.write("long.txt", QByteArray(20000, 'a') + QByteArray(20000, 'z'));
  reply(read_call("long.txt"));
  const QString out = last_output();
  EXPECT_TRUE(out.contains(QString(7500, 'a') + "\n... [ara kısım kesildi] ...\n" + QString(7500, 'z')));
  EXPECT_FALSE(out.contains(QString(7501, 'a')));
}

TEST_F(ReadToolTest, TheFirstReadIsFollowedUpAsCompletedAndARereadAsRepeated) {
  project.write("a.css", numbered_lines(60));
  reply(read_call("a.css", "1", "50"));
  // The follow-up enters on a worker, so before this wait last_prompt() could still be empty.
  ASSERT_TRUE(entry.wait_for(1));
  EXPECT_TRUE(last_prompt().startsWith("File read completed.")) << last_prompt().toStdString();
  EXPECT_TRUE(last_prompt().contains("a.css:1-50"));
  EXPECT_EQ(entry.entered().back().source, turn::ContinuationSource::read_file_followup);
  const auto carried = tracking::ensure_followup_state(state.turn_state());
  EXPECT_EQ(carried.carried_read_files, QStringList{"a.css"});
  ASSERT_EQ(carried.carried_read_ranges.size(), 1u);

  reply(read_call("a.css", "5", "45"));
  ASSERT_TRUE(entry.wait_for(2));
  const QString repeated = last_prompt();
  EXPECT_TRUE(repeated.startsWith("Repeated file already read.")) << repeated.toStdString();
  EXPECT_TRUE(repeated.contains("- 'a.css:5-45' already appeared in recent READ_FILE turns"));
  EXPECT_TRUE(requirements::classify_followup_prompt(repeated).is_system_followup)
      << "so Stop ends it, it is counted and its prompt joins the history";
}

TEST_F(ReadToolTest, AMissingFileWinsOverEveryOtherPostReadCase) {
  project.write("a.css", numbered_lines(10));
  // Two reads in one reply give one follow-up, and the missing file decides which prompt it is.
  reply(read_call("a.css") + read_call("gone.css"));
  ASSERT_TRUE(entry.wait_for(1));
  EXPECT_TRUE(last_prompt().startsWith("Error: File not found: gone.css")) << last_prompt().toStdString();
  EXPECT_EQ(tracking::ensure_followup_state(state.turn_state()).carried_read_files, QStringList{"a.css"})
      << "a missing file is not carried";
}

TEST_F(ReadToolTest, SixIdenticalReadingRepliesAreALoop) {
  project.write("a.js", numbered_lines(10));
  for (int i = 0; i < 5; ++i) reply(read_call("a.js"));
  // All five follow-ups have arrived before the sixth reply, so the final count can show that the
  // loop added none.
  ASSERT_TRUE(entry.wait_for(5));
  reply(read_call("a.js"));
  EXPECT_EQ(chat_count("READ_FILE loop detected. Same files read 6 times without intervening edits. Stopping"), 1);
  EXPECT_TRUE(ui.lines().contains("enable"));
  // Once the workers are stopped no late entry can come in, and the size below is final.
  workers.stop_all();
  EXPECT_EQ(entry.entered().size(), 5u) << "no post-read follow-up after the loop";
  // The history is emptied with the loop, so the next read does not count on top of the six.
  EXPECT_TRUE(state.read_memory().recent_read_history().empty());
}

TEST_F(ReadToolTest, AReadLoopInASystemFollowUpSchedulesDiscoveryASecondLater) {
  project.write("a.js", numbered_lines(10));
  for (int i = 0; i < 6; ++i) {
    // Set again before every reply, so that the sixth, where the loop is found, still counts as
    // part of a system follow-up. In a user's turn the same loop would just stop, as in the test
    // before.
    followups.set_followup_runtime_state(true);
    reply(read_call("a.js", "1", "5"));
    // The sixth reply starts no follow-up at once, so waiting for one here would run into the
    // timeout.
    if (i < 5) {
      ASSERT_TRUE(entry.wait_for(i + 1));
    }
  }
  EXPECT_EQ(chat_count("READ_FILE loop detected. Switching to focused recovery mode"), 1);
  EXPECT_EQ(chat_count("🔎 System followup recovery scheduled after READ_FILE loop."), 1);
  // One millisecond short of the delay nothing may have entered; the next one brings the discovery
  // prompt as the sixth entry.
  scheduler.advance(999ms);
  EXPECT_EQ(entry.entered().size(), 5u);
  scheduler.advance(1ms);
  ASSERT_TRUE(entry.wait_for(6));
  const auto last = entry.entered().back();
  EXPECT_EQ(last.source, turn::ContinuationSource::read_loop_discovery);
  EXPECT_TRUE(last.prompt.startsWith("Continue.")) << last.prompt.toStdString();
  EXPECT_TRUE(last.prompt.contains("- Repeated READ_FILE loop detected on: a.js:1-5"));
  EXPECT_TRUE(last.prompt.contains("- Suggested grep pattern for this task: \""));
  EXPECT_FALSE(last.prompt.contains("Get-ChildItem"));
}

TEST_F(ReadToolTest, TheDiscoveryPromptNamesFourFilesAndFollowsThePlatform) {
  // The tool gets these words through keys; left in place, they could put other keywords into the
  // pattern.
  request_text.clear();  // no request words to learn keywords from
  const QStringList five = {"a.js", "b.js", "c.js", "d.js", "e.js"};
  const QString linux = tool._build_read_loop_file_discovery_prompt(five);
  // Of five files four are named and dots stand for the rest. An empty list gets a general phrase
  // instead, as checked below.
  EXPECT_TRUE(linux.contains("- Repeated READ_FILE loop detected on: a.js, b.js, c.js, d.js, ...\n"));
  EXPECT_TRUE(linux.contains("- Suggested grep pattern for this task: \"theme|toggle|night-mode|day-mode\""))
      << "no task and no keywords: the default pattern";
  EXPECT_TRUE(linux.contains("grep -rnE --include=\"*.py\""));
  EXPECT_TRUE(tool._build_read_loop_file_discovery_prompt({}).contains("detected on: same guessed files"));

  ReadToolDeps d = tool_deps();
  d.platform = config::HostPlatform::windows;
  ReadTool windows(d);
  const QString prompt = windows._build_read_loop_file_discovery_prompt(five);
  EXPECT_TRUE(prompt.contains(
      "- Suggested Select-String pattern for this task: \"theme|toggle|night-mode|day-mode\"\n"
      "- Example command shape: Get-ChildItem -Recurse -File -Include *.py,*.php,*.js,*.ts,*.tsx,*.css,*.html | "
      "Select-String -Pattern \"theme|toggle|night-mode|day-mode\" -ErrorAction SilentlyContinue | "
      "Select-Object -First 20\n"));
}

// Puts each test inside a validation repair follow-up with index.html as the file to be rewritten.
// The base constructor has already opened the request, so this state is set on top of a fresh one.
// The target stands both in the completion services and in the turn state, and the two have to
// agree.
class ReadRepairGateTest : public ReadToolTest {
 protected:
  ReadRepairGateTest() {
    project.write("index.html", "<html></html>\n");
    project.write("style.css", "body{}\n");
    completion.pending = true;
    completion.rewrite_targets = {"index.html"};
    tracking::set_validation_rewrite_target(state.turn_state(), "index.html");
    followups.set_followup_runtime_state(true, QStringLiteral("validation_repair"));
  }
};

TEST_F(ReadRepairGateTest, TheRewriteTargetIsRefusedAndTheRecoveryRewritesIt) {
  reply(read_call("index.html"));
  const QString reason = QStringLiteral("⛔ [index.html] aktif single-file rewrite hedefi. ");
  EXPECT_EQ(chat_count(reason), 2) << "in the refusal line and again alone";
  EXPECT_TRUE(last_output().startsWith("[SYSTEM TOOL FAILURE] READ_FILE for 'index.html'"));
  ASSERT_TRUE(entry.wait_for(1));
  const auto recovery = entry.entered().back();
  // The refused read does not end the chain: a recovery turn with its own source starts, carries
  // the file and the reason, and is counted as one attempt.
  EXPECT_EQ(recovery.source, turn::ContinuationSource::validation_read_block_recovery);
  EXPECT_TRUE(recovery.prompt.contains("index.html") && recovery.prompt.contains(reason)) << recovery.prompt.toStdString();
  EXPECT_EQ(state.turn_state()._validation_read_block_recovery_attempts(), 1);
}

TEST_F(ReadRepairGateTest, AFileOutsideTheRepairWorkingSetIsRefused) {
  // The lock makes index.html the working set. style.css is then refused for lying outside it, and
  // index.html because it is the rewrite target, so no read result may appear at all.
  followups.set_followup_locked_target_file(QStringLiteral("index.html"));
  reply(read_call("style.css") + read_call("index.html"));
  const QString reason =
      QStringLiteral("[style.css] repair working set dışında. Bu tur yalnız bounded repair cluster dosyalarını oku.");
  EXPECT_EQ(chat_count(reason), 2);
  EXPECT_TRUE(tool_outputs().join('\n').contains("READ_FILE for 'style.css' was BLOCKED"));
  for (const QString& output : tool_outputs()) EXPECT_FALSE(output.startsWith("[READ_FILE_RESULT]"));
}

TEST_F(ReadRepairGateTest, TheRepairStopRuleEndsTheChainInstead) {
  // The stop rule goes before the recovery: its reason is shown, the input is given back and no
  // turn enters.
  repair.stop = true;
  reply(read_call("index.html"));
  EXPECT_EQ(chat_count("⛔ no-op"), 1);
  EXPECT_TRUE(state.continuation_stop_requested());
  EXPECT_TRUE(ui.lines().contains("enable"));
  workers.stop_all();
  EXPECT_TRUE(entry.entered().empty());
}

TEST_F(ReadRepairGateTest, WithNoPendingIssuesReadsAreAllowedAndTheReadStateReset) {
  // The rewrite target is still set, so this shows that the gate depends on the pending issues and
  // not on the target alone.
  completion.pending = false;
  tracking::set_validation_read_block_reason(state.turn_state(), "old reason");
  reply(read_call("index.html"));
  EXPECT_TRUE(last_output().startsWith("[READ_FILE_RESULT] index.html"));
  EXPECT_TRUE(state.turn_state()._last_validation_read_block_reason().isEmpty());
}

TEST_F(ReadRepairGateTest, ARepairReplyThatChangedFilesEarnsThreeFollowUpsPerChange) {
  // Eight turns are counted before the reply starts, so that there is something to give back.
  for (int i = 0; i < 8; ++i) state.count_followup_turn(true);
  state.on_reply_start();
  state.add_actual_changes(2);
  tool._reset_validation_read_followup_progress(true);
  // Two changes earn 2 * 3 = 6 turns, and 8 - 6 leaves 2. One more change would give 2 - 3 = -1,
  // which is held at 0 below.
  EXPECT_EQ(state.consecutive_followups(), 2);
  state.add_actual_changes(1);
  tool._reset_validation_read_followup_progress(true);
  EXPECT_EQ(state.consecutive_followups(), 0) << "never below 0";
  EXPECT_TRUE(tool.should_ignore_followup_todo_lists());
  completion.unblocked = true;
  // The to-do lists are ignored while the repair is pending, but switching the blocking off lifts
  // that at once.
  EXPECT_FALSE(tool.should_ignore_followup_todo_lists());
}

class VerificationStepTest : public ReadToolTest {
 protected:
  // Sets up a test-and-fix intent with a verification result and then runs the two steps in their
  // order. The verification step has to come first: it takes the continuation slot, and the
  // schedulers after it then add nothing.
  void verification(const char* status) {
    state.set_last_detected_intent(
        {{"primary_intent", "test_run"}, {"secondary_intents", nlohmann::ordered_json::array({"debug_fix"})}});
    // Recorded at the current file change generation, so no file change comes after the result.
    tracking::set_verification_state(state.turn_state(), QString::fromLatin1(status), QStringLiteral("pytest"),
                                     state.turn_state()._file_change_generation());
    state.on_turn_start();
    tool.handle_verification_driven_followup("reply");
    tool.run_post_operation_followup_schedulers("reply");
  }
};

TEST_F(VerificationStepTest, AFailedTestAndFixRunGivesOnlyTheVerificationRepair) {
  verification("failed");
  EXPECT_EQ(repair.steps, QStringList{"verification_repair"});
  EXPECT_EQ(remaining.scheduled, 0);
  EXPECT_TRUE(state.continuation_spawned());
}

TEST_F(VerificationStepTest, APassedOneGivesNoFollowUpAtAll) {
  // A passed run also takes the slot although it schedules nothing, and that is what holds back
  // the remaining-task follow-up.
  verification("passed");
  EXPECT_TRUE(repair.steps.isEmpty());
  EXPECT_EQ(remaining.scheduled, 0);
  EXPECT_TRUE(state.continuation_spawned());
}

TEST_F(VerificationStepTest, WithoutAVerificationTheSchedulersRunInOrder) {
  // No verification was recorded, so this call changes nothing and both schedulers get their turn.
  tool.handle_verification_driven_followup("reply");
  tool.run_post_operation_followup_schedulers("reply");
  EXPECT_EQ(repair.steps, QStringList{"validation_repair"});
  EXPECT_EQ(remaining.scheduled, 1);
}

TEST_F(VerificationStepTest, AFailureAddsDebugFixToAnIntentWithoutIt) {
  // The intent has no secondary part at first. The failure adds debug_fix to it before the choice
  // is made, so the repair step is reached.
  state.set_last_detected_intent({{"primary_intent", "test_run"}});
  tracking::set_verification_state(state.turn_state(), QStringLiteral("failed"), QStringLiteral("pytest"), 0);
  tool.handle_verification_driven_followup("reply");
  EXPECT_EQ(state.last_detected_intent()["secondary_intents"], nlohmann::ordered_json::array({"debug_fix"}));
  EXPECT_EQ(repair.steps, QStringList{"verification_repair"}) << "the extended intent is a test-and-fix one";
}

TEST_F(ReadToolTest, AReadOfAnEarlierRequestNeverCountsAsRecent) {
  project.write("a.js", numbered_lines(10));
  // The reply starts a new turn, which raises 4 to 5, and 5 is the number the read is remembered
  // under.
  state.update_request([](turn::RequestScope& r) { r.orchestration_turn_index = 4; });
  reply(read_call("a.js", "1", "5"));
  turn::ReadMemory& memory = state.read_memory();
  EXPECT_EQ(memory.last_read_turn_for_file("a.js"), 5);
  request("another request");
  state.on_turn_start();
  // 0 means that no read is known. With the read forgotten, the exact replacement below earns no
  // credit either.
  EXPECT_EQ(memory.last_read_turn_for_file("a.js"), 0);
  EXPECT_FALSE(memory.last_read_range_for_file("a.js"));
  EXPECT_FALSE(memory.has_recent_read_context_for_file("a.js", 0));
  tool.note_read_backed_search_replace_support("a.js", "exact_replace");
  EXPECT_TRUE(memory.read_backed_search_replace_files().empty());
}

TEST_F(ReadToolTest, ASearchReplaceRightAfterAReadIsCreditedAsReadBacked) {
  project.write("src/a.js", numbered_lines(10));
  reply(read_call("src/a.js"));
  // The inexact strategy is tried first, so the set must still be empty. The same read then still
  // supports the exact one.
  tool.note_read_backed_search_replace_support("src/a.js", "fuzzy_replace");
  EXPECT_TRUE(state.read_memory().read_backed_search_replace_files().empty()) << "only the exact strategies";
  tool.note_read_backed_search_replace_support("src/a.js", "exact_replace");
  EXPECT_EQ(state.read_memory().read_backed_search_replace_files(), std::set<QString>{"src/a.js"});
}

}  // namespace
}  // namespace zelo::agent
