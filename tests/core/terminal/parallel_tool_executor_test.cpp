/*
 * Runs batches of tool calls through the parallel executor and checks order, separation and error
 * texts of the results. Calls are built in their plain JSON form, handed over in one batch and
 * looked up afterwards by id. A fake gateway counts reads, writes, overlaps and calls in flight
 * while the workers run, so concurrency can be judged once the batch has returned. The dependency
 * analysis is also checked alone, without running a tool, and the last tests use a real file
 * manager, a real shell and the process-wide instances.
 */
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "core/workspace/file_manager.h"
#include "core/workspace/file_manager_tool_gateway.h"
#include "core/terminal/parallel_tool_executor.h"
#include "core/workspace/path_containment.h"
#include "core/terminal/shared_terminal.h"
#include "support/temp_dir.h"

namespace zelo::terminal {
using namespace zelo::operations;
using namespace zelo::workspace;
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Builds the QString explicitly, so the expected value holds text and compares equal to what a
// tool returned as text.
OperationValue text(const char* t) { return OperationValue(QString::fromUtf8(t)); }

// A file gateway confined to a temporary root that also notices two writes of
// one path overlapping, and how many calls run at once.
class FakeGateway : public ToolFileGateway {
 public:
  explicit FakeGateway(QString root) : root_(std::move(root)) {}

  // Counts a read only after the file has opened, so a refused or missing path leaves the counter
  // alone. The cycle test relies on this count to tell which calls ran.
  common::Result<QString> read_file(const QString& path) override {
    Busy busy(*this);
    const QString full = resolve(path);
    if (full.isEmpty()) return common::Err("outside the project: " + path);
    QFile f(full);
    if (!f.open(QIODevice::ReadOnly)) return common::Err("cannot read " + path);
    reads++;
    return QString::fromUtf8(f.readAll());
  }

  // Marks the path as being written, keeps the mark for the length of the write and counts a
  // second write that meets it. A refused path returns before the mark and before the disk is
  // touched.
  common::Result<void> write_file(const QString& path, const QString& text) override {
    Busy busy(*this);
    const QString full = resolve(path);
    if (full.isEmpty()) return common::Err("outside the project: " + path);
    const QByteArray content = text.toUtf8();
    // The cleaned path is the key, so "./same.txt" and "same.txt" share one mark; with the raw
    // text their overlap would go unnoticed.
    const std::string key = QDir::cleanPath(full).toStdString();
    {
      std::lock_guard lock(mutex_);
      // The post-increment yields the count before this write: 0 for the first writer, 1 for one
      // that arrives while the first is still inside.
      if (writing_[key]++ > 0) overlapping_writes++;
    }
    // Stretches the write so that a second one has time to run into the mark. The lock is not held
    // here; holding it would make the fake serialise the writes itself and hide what the test
    // looks for.
    std::this_thread::sleep_for(30ms);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    const bool ok = f.open(QIODevice::WriteOnly) && f.write(content.data(), content.size()) == qint64(content.size());
    {
      // The mark is dropped before the failure is returned, otherwise a failed write would make
      // the next one on that path look like an overlap.
      std::lock_guard lock(mutex_);
      writing_[key]--;
    }
    // Counts attempts that got past the path check, including those that then failed to open or to
    // write in full.
    writes++;
    if (!ok) return common::Err("cannot write " + path);
    return common::Ok();
  }

  // Atomic because worker threads raise these counters at the same time; the tests read them after
  // the batch has returned.
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  std::atomic<int> overlapping_writes{0};
  std::atomic<int> max_in_flight{0};

 private:
  // Counts a call in on construction and out on destruction, so the early error returns also give
  // their place back.
  struct Busy {
    explicit Busy(FakeGateway& g) : g(g) {
      // The value comes from the increment itself. Reading the counter again later could miss a
      // peak if another call had left in between.
      const int now = ++g.in_flight_;
      int seen = g.max_in_flight.load();
      // A failed exchange loads the stored maximum into seen, so the loop retries only while this
      // count is still higher. With now at 2 and another thread having just stored 2, it ends
      // without writing.
      while (now > seen && !g.max_in_flight.compare_exchange_weak(seen, now)) {
      }
    }
    ~Busy() { --g.in_flight_; }
    FakeGateway& g;
  };

  // Gives the full path, or an empty string as the sign of refusal. An absolute path passes
  // through filePath unchanged, so it is judged as it stands and not placed under the root.
  QString resolve(const QString& path) const {
    const QString full = QDir(root_).filePath(path);
    return is_within_root(root_, full) ? full : QString();
  }

  QString root_;
  std::mutex mutex_;
  // Number of writes in progress for a cleaned path, guarded by the mutex. An entry stays behind
  // with 0 after its write.
  std::map<std::string, int> writing_;
  std::atomic<int> in_flight_{0};
};

// Answers an https URL with a page that contains the URL, so a test can see which one was fetched.
// Anything else gets an error that the executor is expected to pass on unchanged.
class FakeWeb : public WebFetcher {
 public:
  common::Result<QString> safe_web_request(const QString& url, std::optional<double>) override {
    if (url.startsWith("https://")) return "<html>" + url + "</html>";
    return common::Err("URL not allowed: " + url);
  }
};

// A call with its parameters in their plain form, as a model reply gives them.
ToolCall call(const QString& id, ToolType type, const ordered_json& parameters, std::set<QString> deps = {}) {
  ToolCall c;
  c.id = id;
  c.tool_type = type;
  // Values of the wrong type, such as a number for a URL, are accepted here; the executor has to
  // deal with them when the call runs.
  c.parameters = ToolParameters::from_json(parameters);
  c.dependencies = std::move(deps);
  return c;
}

// Gives each test a fresh gateway over its own project folder. The executor is left to the test,
// which picks the number of workers.
class ParallelExecutorTest : public test::TempProjectTest {
 protected:
  void SetUp() override {
    // Kept under its own type as well, because the counters are not part of the gateway interface
    // that the services hold.
    gateway = std::make_shared<FakeGateway>(project.path());
    services.files = gateway;
    services.web = std::make_shared<FakeWeb>();
  }
  std::shared_ptr<FakeGateway> gateway;
  ParallelToolExecutor::Services services;
};

// The read declares no dependency and a.txt does not exist beforehand, so it can return "fresh"
// only if the executor itself put the write first.
TEST_F(ParallelExecutorTest, WriteListedAfterTheReadStillRunsFirst) {
  ParallelToolExecutor executor(4, services);
  std::vector<std::pair<QString, double>> progress;
  const auto results = executor.execute_parallel(
      {call("r", ToolType::READ_FILE, {{"file_path", "a.txt"}}),
       call("w", ToolType::WRITE_FILE, {{"file_path", "a.txt"}, {"content", "fresh"}})},
      [&](const QString& text, double f) { progress.emplace_back(text, f); });
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results.at("w").success);
  EXPECT_EQ(results.at("w").result, OperationValue(true));
  EXPECT_TRUE(results.at("r").success);
  EXPECT_EQ(results.at("r").result, text("fresh"));
  // The two calls cannot share a step, so there are two reports: 1 of 2 gives 0.5 and 2 of 2 gives
  // 1.0.
  EXPECT_EQ(progress, (std::vector<std::pair<QString, double>>{{"batch", 0.5}, {"batch", 1.0}}));
  EXPECT_EQ(project.read("a.txt"), "fresh");
}

// Calls "a" and "b" wait for each other, while "free" waits for an id that no call in the batch
// has, which must not hold it back.
TEST_F(ParallelExecutorTest, CycleRunsNothingAndKeepsEarlierResults) {
  ParallelToolExecutor executor(4, services);
  project.write("a.txt", "x");
  executor.execute_parallel({call("first", ToolType::READ_FILE, {{"file_path", "a.txt"}})});
  const int reads_before = gateway->reads;
  const auto results = executor.execute_parallel({
      call("a", ToolType::READ_FILE, {{"file_path", "a.txt"}}, {"b"}),
      call("b", ToolType::READ_FILE, {{"file_path", "a.txt"}}, {"a"}),
      call("free", ToolType::READ_FILE, {{"file_path", "a.txt"}}, {"not-in-batch"}),
  });
  EXPECT_EQ(gateway->reads, reads_before + 1);  // only the call without a cycle
  // This call ran in the batch before: the executor keeps its results from one batch to the next
  // and returns them together.
  EXPECT_TRUE(results.count("first"));
  EXPECT_TRUE(results.count("free"));
  // A call caught in a cycle has no entry at all, not a failed one, so a caller must check for the
  // id before using at().
  EXPECT_FALSE(results.count("a"));
  EXPECT_FALSE(results.count("b"));
}

TEST_F(ParallelExecutorTest, ReplacementResults) {
  project.write("app.js", "let a = 1; let a2 = a;");
  ParallelToolExecutor executor(4, services);
  const auto results = executor.execute_parallel({
      call("miss", ToolType::SEARCH_REPLACE, {{"file_path", "app.js"}, {"search", "zzz"}, {"replace", "y"}}),
      call("gone", ToolType::SEARCH_REPLACE, {{"file_path", "nope.js"}, {"search", "a"}, {"replace", "b"}}),
  });
  // A search text that is not found is a finished call with the value false. Only a file that
  // cannot be read makes the call fail.
  EXPECT_TRUE(results.at("miss").success);
  EXPECT_EQ(results.at("miss").result, OperationValue(false));
  EXPECT_FALSE(results.at("gone").success);
  // Only the start is compared, since the rest is the gateway's own message. The fallback text
  // turns a missing error into a failed check instead of an exception.
  EXPECT_TRUE(results.at("gone").error.value_or("").startsWith("Failed to read nope.js: "));

  const auto hit = executor.execute_parallel(
      {call("hit", ToolType::SEARCH_REPLACE, {{"file_path", "app.js"}, {"search", "a"}, {"replace", "b"}})});
  EXPECT_EQ(hit.at("hit").result, OperationValue(true));
  // Replacement is plain text and covers all matches, also inside longer names: the three letters
  // "a" change, so a2 becomes b2.
  EXPECT_EQ(project.read("app.js"), "let b = 1; let b2 = b;");
  EXPECT_EQ(gateway->overlapping_writes, 0);
}

// Thirteen calls share one batch, twelve of which must fail, so this also shows that a failing
// call does not stop the others.
TEST_F(ParallelExecutorTest, ParameterChecksAndOtherTools) {
  ParallelToolExecutor executor(4, services);
  const auto results = executor.execute_parallel({
      call("r1", ToolType::READ_FILE, ordered_json::object()),
      call("r2", ToolType::READ_FILE, {{"file_path", ""}}),
      call("w1", ToolType::WRITE_FILE, {{"file_path", "x.txt"}}),
      call("s1", ToolType::SEARCH_REPLACE, {{"file_path", "x.txt"}, {"search", "a"}}),
      call("t1", ToolType::TERMINAL, {{"command", ""}}),
      call("u1", ToolType::WEB_SEARCH, ordered_json::object()),
      call("u2", ToolType::WEB_SEARCH, {{"url", "https://example.org"}}),
      call("u3", ToolType::WEB_SEARCH, {{"url", "file:///etc/passwd"}}),
      call("u4", ToolType::WEB_SEARCH, {{"url", 42}}),
      call("t2", ToolType::TERMINAL, {{"command", true}}),
      call("x1", static_cast<ToolType>(99), ordered_json::object()),
      call("esc", ToolType::READ_FILE, {{"file_path", "../../etc/passwd"}}),
      call("escw", ToolType::WRITE_FILE, {{"file_path", "/tmp/zelo-outside.txt"}, {"content", "x"}}),
  });
  // Read and web errors carry the service's own text, while a refused write reports only that the
  // path could not be written.
  const std::map<QString, QString> errors = {
      {"r1", "file_path required"},
      {"r2", "file_path required"},
      {"w1", "file_path and content required"},
      {"s1", "file_path, search, and replace required"},
      {"t1", "command required"},
      {"u1", "url required"},
      {"u3", "URL not allowed: file:///etc/passwd"},
      {"u4", "URL not allowed: 42"},  // a non-text URL is fetched as its JSON text, and refused
      {"t2", "command required"},
      {"x1", "Unknown tool type: unknown"},
      {"esc", "outside the project: ../../etc/passwd"},
      {"escw", "Failed to write /tmp/zelo-outside.txt"},
  };
  for (const auto& [id, message] : errors) {
    // Stops here with the id in the message; at() on a missing id would throw without naming it.
    ASSERT_TRUE(results.count(id)) << id.toStdString();
    EXPECT_FALSE(results.at(id).success) << id.toStdString();
    // A failed call holds no value, which keeps it apart from a replacement that ran and returned
    // false.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(results.at(id).result)) << id.toStdString();
    EXPECT_EQ(results.at(id).error, message) << id.toStdString();
  }
  EXPECT_TRUE(results.at("u2").success);
  EXPECT_EQ(results.at("u2").result, text("<html>https://example.org</html>"));
  // Looks at the disk too, because an error result alone would not prove that nothing was written.
  EXPECT_FALSE(QFile::exists("/tmp/zelo-outside.txt"));
}

// This executor is built without services. File calls must then fail, not fall back to opening the
// path directly.
TEST_F(ParallelExecutorTest, WithoutAGatewayFileCallsFailInsteadOfReadingAnywhere) {
  ParallelToolExecutor executor(2);
  const auto results = executor.execute_parallel({
      call("r", ToolType::READ_FILE, {{"file_path", "/etc/hostname"}}),
      call("w", ToolType::WRITE_FILE, {{"file_path", "a.txt"}, {"content", "x"}}),
  });
  EXPECT_FALSE(results.at("r").success);
  EXPECT_EQ(results.at("w").error, "Failed to write a.txt");
}

TEST_F(ParallelExecutorTest, WritesOfOnePathAreSerialisedAndWorkersBounded) {
  ParallelToolExecutor executor(2, services);
  std::vector<ToolCall> calls;
  // The writes of one path come first, so two workers would take two of them
  // at once.
  for (int i = 0; i < 3; ++i) {
    // The second call spells the same file with a leading "./", so the executor has to recognise
    // both spellings as one path.
    calls.push_back(call(QStringLiteral("same%1").arg(i), ToolType::WRITE_FILE,
                         {{"file_path", i == 1 ? "./same.txt" : "same.txt"}, {"content", "v" + std::to_string(i)}}));
  }
  for (int i = 0; i < 3; ++i) {
    calls.push_back(call(QStringLiteral("other%1").arg(i), ToolType::WRITE_FILE,
                         {{"file_path", "o" + std::to_string(i) + ".txt"}, {"content", "x"}}));
  }
  const auto results = executor.execute_parallel(calls);
  for (const auto& c : calls) EXPECT_TRUE(results.at(c.id).success) << c.id.toStdString();
  EXPECT_EQ(gateway->overlapping_writes, 0);
  // Two is the limit and must also be reached: writes to different paths may run side by side, and
  // the 30 ms pause gives them time to meet.
  EXPECT_EQ(gateway->max_in_flight, 2);
  const QByteArray final_content = project.read("same.txt");
  // The order among writes of one path is left open, but one whole value must remain.
  EXPECT_TRUE(final_content == "v0" || final_content == "v1" || final_content == "v2");
  for (const auto& [id, r] : results) EXPECT_GT(r.duration, 0.0) << id.toStdString();
}

// The executor bound to the real file gateway stays inside its root.
TEST_F(ParallelExecutorTest, FileManagerGatewayConfinesReadsAndWrites) {
  test::TempDir outside;
  outside.write("secret.txt", "top secret");
  FileManager files(project.path());
  ParallelToolExecutor::Services bound;
  bound.files = std::make_shared<FileManagerToolGateway>(files);
  ParallelToolExecutor executor(2, bound);
  const std::string secret = outside.file("secret.txt").toStdString();
  // The file src/app.js does not exist yet, so "r" and "s" can only succeed after "w". The other
  // three name the outside folder, by absolute path or through "..".
  const auto results = executor.execute_parallel({
      call("w", ToolType::WRITE_FILE, {{"file_path", "src/app.js"}, {"content", "let a = 1; // ü"}}),
      call("r", ToolType::READ_FILE, {{"file_path", "src/app.js"}}),
      call("s", ToolType::SEARCH_REPLACE, {{"file_path", "src/app.js"}, {"search", "1"}, {"replace", "2"}}),
      call("leak", ToolType::READ_FILE, {{"file_path", secret}}),
      call("up", ToolType::READ_FILE, {{"file_path", "../" + outside.path().section('/', -1).toStdString() +
                                                         "/secret.txt"}}),
      call("plant", ToolType::WRITE_FILE, {{"file_path", outside.file("planted.txt").toStdString()}, {"content", "x"}}),
  });
  EXPECT_TRUE(results.at("w").success);
  EXPECT_TRUE(results.at("r").success);
  EXPECT_EQ(results.at("s").result, OperationValue(true));
  // The changed digit shows the replacement, and the "ü" shows that text survives writing, reading
  // and writing again as UTF-8.
  EXPECT_EQ(project.read("src/app.js"), QByteArray("let a = 2; // ü"));
  EXPECT_FALSE(results.at("leak").success);
  EXPECT_FALSE(results.at("up").success);
  EXPECT_FALSE(results.at("plant").success);
  EXPECT_FALSE(outside.exists("planted.txt"));
}

TEST(DependencyAnalyzerTest, ReadsWaitForWritesAndTerminalCallsForTheOneBefore) {
  const ToolDependencyAnalyzer analyzer;
  const auto calls = analyzer.analyze_dependencies({
      call("r", ToolType::READ_FILE, {{"file_path", "a"}}),
      call("w1", ToolType::WRITE_FILE, {{"file_path", "a"}}),
      call("w2", ToolType::WRITE_FILE, {{"file_path", "a"}}),
      call("s", ToolType::SEARCH_REPLACE, {{"file_path", "a"}}),
      call("r2", ToolType::READ_FILE, {{"file_path", "b"}}),
      call("t", ToolType::TERMINAL, {{"command", "cd src"}}),
      call("t2", ToolType::TERMINAL, {{"command", "ls"}}),
      call("w3", ToolType::WRITE_FILE, ordered_json::object()),
      call("w4", ToolType::WRITE_FILE, ordered_json::object()),
      call("t3", ToolType::TERMINAL, {{"command", "pwd"}}),
  });
  // The read waits for both writes of its path although they are listed after it; the replacement
  // of the same path is not among its dependencies.
  EXPECT_EQ(calls[0].dependencies, (std::set<QString>{"w1", "w2"}));
  EXPECT_TRUE(calls[1].dependencies.empty());
  EXPECT_EQ(calls[3].dependencies, (std::set<QString>{"w1", "w2"}));
  EXPECT_TRUE(calls[4].dependencies.empty());
  // Terminal calls run in list order, each after the one before it.
  EXPECT_TRUE(calls[5].dependencies.empty());
  EXPECT_EQ(calls[6].dependencies, (std::set<QString>{"t"}));
  // The chain links neighbours only: t3 names t2, not t, and the two writes listed between them do
  // not break it.
  EXPECT_EQ(calls[9].dependencies, (std::set<QString>{"t2"}));
  const auto conflicts = analyzer.detect_conflicts(calls);
  // The four pairs are two write pairs and "cd src" with each later terminal call. "ls" and "pwd"
  // form no pair, since neither changes the folder.
  ASSERT_EQ(conflicts.size(), 4u);
  EXPECT_EQ(conflicts[0].first.id + conflicts[0].second.id + conflicts[0].reason, "w1w2Concurrent write to same file");
  EXPECT_EQ(conflicts[1].first.id + conflicts[1].second.id + conflicts[1].reason,
            "tt2Directory change commands must be sequential");
  EXPECT_EQ(conflicts[2].first.id + conflicts[2].second.id, "tt3");
  // Two writes that both lack a path are treated as writes to the same file.
  EXPECT_EQ(conflicts[3].first.id + conflicts[3].second.id, "w3w4");
}

TEST(ToolTypeTest, TextValues) {
  for (auto type : {ToolType::READ_FILE, ToolType::WRITE_FILE, ToolType::SEARCH_REPLACE, ToolType::TERMINAL,
                    ToolType::WEB_SEARCH}) {
    EXPECT_EQ(tool_type_from_text(tool_type_text(type)), type);
  }
  EXPECT_EQ(tool_type_text(ToolType::SEARCH_REPLACE), "search_replace");
  // The directions differ on unknown input: an unknown text gives no type, while an unknown type
  // gives the text "unknown".
  EXPECT_EQ(tool_type_from_text("shell"), std::nullopt);
  EXPECT_EQ(tool_type_text(static_cast<ToolType>(99)), "unknown");
}

// The shared terminal and the shared executor are process-wide, so one test
// covers their whole life in this process.
// Two terminal calls of one batch, on one real shell: each result holds its
// own command's lines and exit code, never the other's.
TEST(ExecutorTerminalTest, TwoTerminalCallsKeepTheirOwnOutput) {
  test::TempDir root;
  Terminal terminal(root.path());
  ParallelToolExecutor::Services services;
  // Waits for the command, so the result holds its output. The terminal is captured by reference
  // and declared before the executor, so it outlives it.
  services.terminal = [&](const QString& command, const std::optional<QString>&) {
    return terminal.execute_command(command, true, 30.0);
  };
  ParallelToolExecutor executor(4, services);
  // Mixed-up output would depend on timing, so the same batch runs several times on one terminal.
  for (int run = 0; run < 5; ++run) {
    const auto results = executor.execute_parallel({
        call("slow", ToolType::TERMINAL, {{"command", "echo one; sleep 0.2; echo one-late >&2; exit 3"}}),
        call("fast", ToolType::TERMINAL, {{"command", "echo two"}}),
    });
    EXPECT_EQ(results.at("slow").result, text("[exit_code=3] one\nSTDERR: one-late"));
    EXPECT_EQ(results.at("fast").result, text("[exit_code=0] two"));
  }
}

TEST(SharedInstancesTest, SharedTerminalFollowsTheRootAndExecutorKeepsFirstCount) {
  test::TempDir first;
  test::TempDir second;
  Terminal& t = get_terminal(first.path());
  EXPECT_EQ(t.root_path(), first.path());
  EXPECT_FALSE(t.is_running());  // not started by the accessor

  // The terminal tool runs through it, moving it to the working folder.
  ParallelToolExecutor executor(2);
  const auto results = executor.execute_parallel(
      {call("t", ToolType::TERMINAL, {{"command", "pwd"}, {"working_directory", second.path().toStdString()}})});
  // This executor has no services of its own, so the call reached the shared terminal, and "pwd"
  // proves that the folder was changed first.
  EXPECT_EQ(results.at("t").result, OperationValue("[exit_code=0] " + second.path()));
  EXPECT_EQ(&get_terminal(), &t);

  // The same root text leaves the session alone; a different text for the
  // same folder restarts it (dropping its bookkeeping).
  t.execute_command("sleep 30", false);
  get_terminal(second.path());
  get_terminal(QString());
  EXPECT_EQ(t.current_command(), "sleep 30");
  // Roots are compared as text, so the trailing slash alone counts as a new root.
  get_terminal(second.path() + "/");
  EXPECT_EQ(t.current_command(), std::nullopt);
  EXPECT_EQ(t.root_path(), second.path());
  // The instance outlives this test, so its shell is stopped here, before the temporary folders go
  // away.
  t.stop_terminal();

  ParallelToolExecutor& shared = get_parallel_executor(2);
  // The first call fixes the number of workers; a later call with 8 gets the same object, still
  // with 2.
  EXPECT_EQ(&get_parallel_executor(8), &shared);
  EXPECT_EQ(get_parallel_executor(8).max_concurrent(), 2);
  EXPECT_EQ(ParallelToolExecutor(0).max_concurrent(), 1);
  EXPECT_EQ(ParallelToolExecutor().max_concurrent(), 4);  // no adaptive configuration installed
}

}  // namespace
}  // namespace zelo::terminal
