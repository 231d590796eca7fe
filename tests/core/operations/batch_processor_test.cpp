/*
 * Tests that queued operations run in priority and dependency order, that results, errors and
 * statuses can be read back, and that the processor copes with cancelling, stopping and throwing
 * callbacks. The fixture builds a processor over a temporary project and a recording terminal; a
 * test submits operations, starts the worker and blocks in wait_for_completion before it checks
 * the records. Where order or grouping matters, operations are submitted before start() so that
 * one pass sees them together. The command "block" holds a worker inside an operation until
 * release(), which gives a test a steady running state. Log lines are counted through an extra
 * sink on the default logger.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/workspace/file_manager.h"
#include "core/workspace/file_manager_tool_gateway.h"
#include "core/operations/smart_batch_processor.h"
#include "core/services/app_services.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using zelo::operations::OperationPayload;
using zelo::operations::OperationStatus;
using zelo::operations::OperationValue;
using zelo::operations::OperationType;
using zelo::operations::SmartBatchProcessor;

namespace {

// Records the default log's records as "<level>|<message>".
class RootLogCapture {
 public:
  // The buffer keeps the last 512 records and drops older ones, so count() covers just those. The
  // mt variant locks internally, because worker threads log while the test thread reads.
  RootLogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    sink_->set_pattern("%l|%v");
    // This changes the logger's sink list without a lock, so a capture is declared before the
    // processor whose threads log, and is therefore destroyed after it.
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  ~RootLogCapture() {
    auto& sinks = spdlog::default_logger()->sinks();
    // Compares shared pointers, so just this capture's sink goes and the logger's other sinks
    // stay.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  // Counts lines that contain the text, not occurrences: a line holding it twice adds one.
  size_t count(const QString& text) const {
    const auto lines = sink_->last_formatted();
    const std::string needle = text.toStdString();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// A terminal stand-in: records each command and its folder; commands named
// "block" wait until released.
class FakeTerminal {
 public:
  SmartBatchProcessor::TerminalRunner runner() {
    return [this](const QString& command, const std::optional<QString>& folder, double timeout) {
      {
        // The inner scope ends this lock before the wait below takes the same mutex, which is not
        // recursive. Recording comes before blocking, so runs() already shows a command that is
        // still held.
        std::lock_guard lock(mutex_);
        runs_.push_back({command, folder.value_or(QStringLiteral("<none>"))});
        timeouts_.push_back(timeout);
      }
      if (command == "block") {
        std::unique_lock lock(mutex_);
        // The wait gives up the mutex while it sleeps, so other calls can still record and read.
        // The flag is tested first, so an earlier release() is not lost. After 10 seconds the
        // command carries on as if released, which keeps a failing test from hanging.
        released_cv_.wait_for(lock, 10s, [&] { return released_; });
      }
      return std::optional<QString>(QStringLiteral("ran: ") + command);
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    // The flag is not reset, so a later "block" on this terminal returns at once.
    released_ = true;
    released_cv_.notify_all();
  }
  std::vector<std::pair<QString, QString>> runs() {
    // Returns a copy made under the lock, so the caller can walk it while workers append.
    std::lock_guard lock(mutex_);
    return runs_;
  }
  std::vector<double> timeouts() {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<std::pair<QString, QString>> runs_;
  std::vector<double> timeouts_;
};

class BatchProcessorTest : public zelo::test::TempProjectTest {
 protected:
  ~BatchProcessorTest() override { terminal.release(); }
  // The services hold callbacks that capture the fixture and its terminal by plain pointer, so the
  // processor must be destroyed before the fixture; a local in a test body is. A custom clock is
  // passed by reference, so the test that uses one declares it first.
  std::unique_ptr<SmartBatchProcessor> make(int workers, const zelo::common::Clock& clock = zelo::common::system_clock()) {
    SmartBatchProcessor::Services services;
    services.files = std::make_shared<zelo::workspace::FileManagerToolGateway>(files);
    services.project_root = [this] { return std::optional<QString>(project.path()); };
    services.terminal = terminal.runner();
    return std::make_unique<SmartBatchProcessor>(workers, services, clock);
  }
  // Leaves the folder and timeout unset, so an operation built here shows the defaults.
  static OperationPayload cmd(const QString& c) {
    OperationPayload p;
    p.command = c;
    return p;
  }
  // Absent and empty content differ: without content a write fails with a "Missing content" error,
  // while "" is a real value and creates an empty file.
  static OperationPayload file(const QString& path, std::optional<QString> content = std::nullopt) {
    OperationPayload p;
    p.file_path = path;
    p.content = std::move(content);
    return p;
  }
  // Lists commands in the order they reached the terminal. Within a level several workers could
  // reach it in varying order, so the tests that compare a sequence use one worker.
  std::vector<QString> commands() {
    std::vector<QString> out;
    for (const auto& [c, folder] : terminal.runs()) out.push_back(c);
    return out;
  }
  // An empty status, as a cancelled id has, equals no OperationStatus value, so such an id does
  // not end the polling early.
  bool wait_status(SmartBatchProcessor& p, const QString& id, OperationStatus s) {
    return zelo::test::wait_until([&] { return p.get_status(id) == s; });
  }

  zelo::workspace::FileManager files{project.path(), [] { return zelo::workspace::make_system_memory(1000, 600); }};
  FakeTerminal terminal;
};

// A lower number runs earlier, but a dependency outweighs it. The first level holds p2 (2), p5
// (5), A (5) and p7 (7); p5 precedes A because it was submitted first. B has priority 1 yet runs
// last, since it can't join the level that holds A.
TEST_F(BatchProcessorTest, PrioritiesOrderALevelAndDependenciesMakeLevels) {
  // One worker makes the order of runs equal the queue order; with more, commands of a level could
  // overlap.
  auto p = make(1);
  const QString seven = p->submit(OperationType::TERMINAL, cmd("p7"), 7);
  const QString two = p->submit(OperationType::TERMINAL, cmd("p2"), 2);
  const QString five = p->submit(OperationType::TERMINAL, cmd("p5"), 5);
  // B has the lowest number but waits for A.
  const QString a = p->submit(OperationType::TERMINAL, cmd("A"), 5);
  const QString b = p->submit(OperationType::TERMINAL, cmd("B"), 1, {a});
  EXPECT_EQ(p->get_status(b), OperationStatus::PENDING);
  // Starting after the submissions puts all five in the queue before the first pass; a running
  // worker could take p7 before p2 arrives.
  p->start();
  const auto results = p->wait_for_completion({seven, two, five, a, b}, 10.0);
  ASSERT_EQ(results.size(), 5u);
  // One level in queue order (priority, then submission), then B's level.
  EXPECT_EQ(commands(), (std::vector<QString>{"p2", "p5", "A", "p7", "B"}));
  EXPECT_TRUE(results.at(b).success);
  EXPECT_EQ(results.at(b).result, OperationValue(QStringLiteral("ran: B")));
  EXPECT_EQ(p->get_status(b), OperationStatus::COMPLETED);
  EXPECT_EQ(a.size(), 8u);
}

TEST_F(BatchProcessorTest, ProgressAndLaterPasses) {
  // Declared before the processor so they outlive its worker, which may still
  // report progress for the last operation after the wait returns.
  std::vector<std::pair<QString, double>> progress;
  std::mutex m;
  auto p = make(2);
  // The callback runs on the worker while the test thread reads the list, hence the mutex on both
  // sides.
  p->set_progress_callback([&](const QString& id, double f) {
    std::lock_guard lock(m);
    progress.emplace_back(id, f);
  });
  const QString a = p->submit(OperationType::TERMINAL, cmd("A"));
  const QString b = p->submit(OperationType::TERMINAL, cmd("B"), 5, {a});
  p->start();
  ASSERT_EQ(p->wait_for_completion({a, b}, 10.0).size(), 2u);
  // The callback follows the record that the wait sees.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(m);
      // The lock ends with this block, before the sleep, so the callback can append between polls.
      // 200 rounds of 5 ms give it about a second.
      if (progress.size() >= 2) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  {
    std::lock_guard lock(m);
    EXPECT_EQ(progress, (std::vector<std::pair<QString, double>>{{a, 0.5}, {b, 1.0}}));
  }
  // A dependency that completed in an earlier pass.
  const QString c = p->submit(OperationType::TERMINAL, cmd("C"), 5, {b});
  EXPECT_TRUE(p->wait_for_completion({c}, 10.0).at(c).success);
  const auto stats = p->stats();
  // A, B and C ran in separate passes, so the totals add up across passes; D is not submitted yet.
  EXPECT_EQ(stats.total_processed, 3);
  EXPECT_EQ(stats.successful, 3);
  EXPECT_GE(stats.avg_batch_time, 0.0);
  // Terminal operations run in the project root unless they name a folder.
  OperationPayload in_tmp = cmd("D");
  in_tmp.working_directory = QStringLiteral("/tmp");
  const QString d = p->submit(OperationType::TERMINAL, in_tmp);
  p->wait_for_completion({d}, 10.0);
  const auto runs = terminal.runs();
  EXPECT_EQ(runs.front().second, project.path());
  EXPECT_EQ(runs.back(), (std::pair<QString, QString>{"D", "/tmp"}));
  // The first run is A, whose payload names no timeout, so 30.0 is the default.
  EXPECT_EQ(terminal.timeouts().front(), 30.0);
}

TEST_F(BatchProcessorTest, FileOperationsStayInTheProject) {
  auto p = make(4);
  p->start();
  const QString w = p->submit(OperationType::FILE_WRITE, file("src/a.txt", QString::fromUtf8("merhaba ğ")));
  // Without the dependency, four workers could run the read beside the write and find no file yet.
  const QString r = p->submit(OperationType::FILE_READ, file("src/a.txt"), 5, {w});
  const QString outside = p->submit(OperationType::FILE_READ, file("../../etc/passwd"));
  const QString escape = p->submit(OperationType::FILE_WRITE, file("/tmp/zelo-escape.txt", "x"));
  auto results = p->wait_for_completion({w, r, outside, escape}, 10.0);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results.at(w).result, OperationValue(true));
  EXPECT_EQ(results.at(r).result, OperationValue(QString::fromUtf8("merhaba ğ")));
  EXPECT_FALSE(results.at(outside).success);
  EXPECT_TRUE(results.at(outside).error->contains("[SECURITY]"));
  EXPECT_EQ(results.at(escape).error, "Failed to write file: /tmp/zelo-escape.txt");
  // The failed result alone would not prove that nothing was written, so the disk is checked too.
  EXPECT_FALSE(QFile::exists("/tmp/zelo-escape.txt"));
  EXPECT_EQ(project.read("src/a.txt"), QString::fromUtf8("merhaba ğ").toUtf8());

  // Without a bound gateway nothing is read or written.
  p->set_services({});
  // The services were replaced while the worker runs, and this next operation must already see the
  // empty set.
  const QString unbound = p->submit(OperationType::FILE_READ, file("src/a.txt"));
  EXPECT_FALSE(p->wait_for_completion({unbound}, 10.0).at(unbound).success);
}

// A processor bound to no terminal runner uses the default of the
// application's services (the composition root installs the shared
// terminal's); without one its terminal operations fail rather than report
// a run that never happened.
TEST_F(BatchProcessorTest, UnboundTerminalOperationsUseTheDefaultRunner) {
  using zelo::operations::kDefaultTerminalRunnerSlot;
  zelo::services::AppServices& services = zelo::services::current();
  // take() empties a slot of the application's services, and Restore puts the old runner back on
  // every way out, including a failed ASSERT, which returns early. It is declared before the
  // processor, so p is gone before the slot changes back.
  struct Restore {
    zelo::services::AppServices& services;
    std::shared_ptr<SmartBatchProcessor::TerminalRunner> kept;
    ~Restore() { services.install(kDefaultTerminalRunnerSlot, kept); }
  } restore{services, services.take(kDefaultTerminalRunnerSlot)};
  auto p = make(2);
  p->set_services({});
  p->start();
  const QString none = p->submit(OperationType::TERMINAL, cmd("A"));
  const auto failed = p->wait_for_completion({none}, 10.0);
  // at() throws for a missing key, so the test ends here if the wait collected nothing.
  ASSERT_TRUE(failed.count(none));
  EXPECT_EQ(failed.at(none).error, "No terminal for terminal operation");

  // The processor was built and started before this install, so the next command succeeds just
  // when the slot is looked up at run time rather than captured earlier.
  services.install(kDefaultTerminalRunnerSlot, std::make_shared<SmartBatchProcessor::TerminalRunner>(terminal.runner()));
  const QString ran = p->submit(OperationType::TERMINAL, cmd("B"));
  const auto results = p->wait_for_completion({ran}, 10.0);
  ASSERT_TRUE(results.count(ran));
  EXPECT_EQ(results.at(ran).result, OperationValue(QStringLiteral("ran: B")));
  // Unbound, it has no project root either: the command stays where the
  // terminal is.
  EXPECT_EQ(terminal.runs(), (std::vector<std::pair<QString, QString>>{{"B", "<none>"}}));
}

TEST_F(BatchProcessorTest, HandlerFailuresCarryTheirTexts) {
  auto p = make(4);
  p->start();
  // Payloads from their plain form: a member of the wrong kind counts as
  // missing.
  auto from = [](const char* text) { return OperationPayload::from_json(json::parse(text)); };
  // Building the table submits the operations and pairs each id with its expected error. submit()
  // accepts bad payloads; they fail when they run. An empty path or command counts as missing, as
  // do the number 7 and the array.
  const std::vector<std::pair<QString, QString>> cases = {
      {p->submit(OperationType::FILE_DELETE, file("a")), "Unknown operation type: OperationType.FILE_DELETE"},
      {p->submit(OperationType::WEB_SEARCH, {}), "Unknown operation type: OperationType.WEB_SEARCH"},
      {p->submit(OperationType::AI_CALL, {}), "Unknown operation type: OperationType.AI_CALL"},
      {p->submit(OperationType::FILE_READ, {}), "Missing file_path for file read operation"},
      {p->submit(OperationType::FILE_READ, from(R"({"file_path": ""})")), "Missing file_path for file read operation"},
      {p->submit(OperationType::FILE_READ, from(R"({"file_path": 7})")), "Missing file_path for file read operation"},
      {p->submit(OperationType::FILE_WRITE, from(R"({"content": "x"})")), "Missing file_path for file write operation"},
      {p->submit(OperationType::FILE_WRITE, from(R"({"file_path": "a.txt"})")),
       "Missing content for file write operation"},
      {p->submit(OperationType::TERMINAL, from(R"({"command": ""})")), "Missing command for terminal operation"},
      {p->submit(OperationType::TERMINAL, from(R"({"command": ["ls"]})")), "Missing command for terminal operation"},
  };
  std::vector<QString> ids;
  for (const auto& c : cases) ids.push_back(c.first);
  const auto results = p->wait_for_completion(ids, 10.0);
  for (const auto& [id, error] : cases) {
    ASSERT_TRUE(results.count(id)) << error.toStdString();
    EXPECT_FALSE(results.at(id).success);
    EXPECT_EQ(results.at(id).error, error);
    EXPECT_EQ(p->get_status(id), OperationStatus::FAILED);
  }
  // Nothing else was submitted, so the ten cases make up the whole count.
  EXPECT_EQ(p->stats().failed, static_cast<int64_t>(cases.size()));
}

// X runs, Y waits for X and W waits for Y. Cancelling Y removes it and later W, so X alone leaves
// a result and reaches the terminal.
TEST_F(BatchProcessorTest, CancelOnlyPendingAndDependentsEnd) {
  RootLogCapture log;
  auto p = make(1);
  p->start();
  const QString x = p->submit(OperationType::TERMINAL, cmd("block"));
  // X must be running before the next submissions: that makes the refusal below certain and keeps
  // Y and W pending behind it.
  ASSERT_TRUE(wait_status(*p, x, OperationStatus::RUNNING));
  const QString y = p->submit(OperationType::TERMINAL, cmd("Y"), 5, {x});
  const QString w = p->submit(OperationType::TERMINAL, cmd("W"), 5, {y});
  EXPECT_FALSE(p->cancel(x)) << "running";
  EXPECT_EQ(log.count("[SECURITY] Cannot cancel running operation immediately: " + x), 1u);
  EXPECT_TRUE(p->cancel(y));
  // The first cancel removed Y, so a second one finds nothing pending.
  EXPECT_FALSE(p->cancel(y));
  EXPECT_FALSE(p->cancel("nosuchid"));
  EXPECT_EQ(p->get_status(y), std::nullopt);
  terminal.release();
  // Waiting for cancelled operations ends; W, whose dependency was
  // cancelled, is cancelled too.
  const auto results = p->wait_for_completion({x, y, w}, 10.0);
  EXPECT_EQ(results.size(), 1u);
  EXPECT_TRUE(results.at(x).success);
  EXPECT_EQ(p->get_status(w), std::nullopt);
  EXPECT_FALSE(p->cancel(x)) << "finished";
  EXPECT_EQ(commands(), (std::vector<QString>{"block"}));
  EXPECT_TRUE(p->wait_for_completion({QStringLiteral("never-issued")}).empty());
}

// A failure travels down the chain one link at a time: bad has no handler, B names bad, and C
// names B rather than the root cause. D depends on an id that was not issued and gets a different
// text.
TEST_F(BatchProcessorTest, FailedOrUnknownDependenciesFailTheirDependentsOnce) {
  RootLogCapture log;
  auto p = make(2);
  const QString bad = p->submit(OperationType::AI_CALL, {});
  const QString b = p->submit(OperationType::TERMINAL, cmd("B"), 5, {bad});
  const QString c = p->submit(OperationType::TERMINAL, cmd("C"), 5, {b});
  const QString d = p->submit(OperationType::TERMINAL, cmd("D"), 5, {QStringLiteral("ffffffff")});
  p->start();
  const auto results = p->wait_for_completion({bad, b, c, d}, 10.0);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results.at(b).error, "Dependency failed: " + bad);
  EXPECT_EQ(results.at(c).error, "Dependency failed: " + b);
  EXPECT_EQ(results.at(d).error, "Unknown dependency: ffffffff");
  // D failed without running, so no time is recorded for it.
  EXPECT_EQ(results.at(d).duration, 0.0);
  EXPECT_TRUE(commands().empty());
  std::this_thread::sleep_for(300ms);  // idle passes must not repeat the lines
  EXPECT_EQ(log.count("[SECURITY] Operation failed: " + b), 1u);
  EXPECT_EQ(log.count("Dependency resolution failed"), 0u);
}

TEST_F(BatchProcessorTest, WaitTimesOutAndStopFinishesTheRunningLevel) {
  zelo::test::FakeClock clock;
  auto p = make(1, clock);
  p->start();
  const QString x = p->submit(OperationType::TERMINAL, cmd("block"));
  // The wait's limit is measured on the processor's clock: it returns once
  // that clock has passed the second, with nothing collected.
  auto waited = std::async(std::launch::async, [&] { return p->wait_for_completion({x}, 1.0); });
  while (waited.wait_for(20ms) != std::future_status::ready) clock.advance(600ms);
  EXPECT_TRUE(waited.get().empty());
  // Stopping lets the running level end; a stopped processor runs nothing
  // until it is started again.
  ASSERT_TRUE(wait_status(*p, x, OperationStatus::RUNNING));
  // stop() lets the running level end, and that level is held by "block". It runs on its own
  // thread so that this one is free to release the command.
  std::thread stopper([&] { p->stop(); });
  terminal.release();
  stopper.join();
  EXPECT_EQ(p->get_status(x), OperationStatus::COMPLETED);
  EXPECT_FALSE(p->running());
  const QString later = p->submit(OperationType::TERMINAL, cmd("later"));
  EXPECT_EQ(p->get_status(later), OperationStatus::PENDING);
  p->start();
  EXPECT_TRUE(p->wait_for_completion({later}, 10.0).at(later).success);
}

// A progress callback runs on the worker: whatever it does must not take the
// process down or leave a pool thread behind.
TEST_F(BatchProcessorTest, ThrowingProgressCallbackIsLoggedAndTheWorkerGoesOn) {
  RootLogCapture log;
  auto p = make(3);
  std::atomic<int> calls{0};
  p->set_progress_callback([&](const QString&, double) {
    // Counted before the throw, so a call is seen even though it does not return normally.
    ++calls;
    throw std::runtime_error("callback broke");
  });
  p->start();
  std::vector<QString> ids;
  for (const char* c : {"one", "two", "three", "four"}) ids.push_back(p->submit(OperationType::TERMINAL, cmd(c)));
  // Depending on the first and last command puts this one in a second level, which shows that the
  // worker gets past a level whose callbacks threw.
  ids.push_back(p->submit(OperationType::TERMINAL, cmd("after"), 5, {ids[0], ids[3]}));
  const auto results = p->wait_for_completion(ids, 10.0);
  ASSERT_EQ(results.size(), ids.size());
  for (const auto& [id, r] : results) EXPECT_TRUE(r.success) << id.toStdString();
  // The callback follows the record that the wait sees.
  zelo::test::wait_until([&] { return calls.load() >= 5; });
  EXPECT_EQ(calls.load(), 5);
  // The count rises before the throw and the log line follows it, so the fifth line may still be
  // on its way when calls reaches 5; four are certain.
  EXPECT_GE(log.count("Progress callback error: callback broke"), 4u);
  EXPECT_TRUE(p->running());
  // Later submissions still run.
  const QString more = p->submit(OperationType::TERMINAL, cmd("more"));
  EXPECT_TRUE(p->wait_for_completion({more}, 10.0).at(more).success);
}

// A thread can't join itself, so stop() called on the worker has to return without joining. The
// join is left to the next start() or to the destructor, and the test goes through both.
TEST_F(BatchProcessorTest, StopFromTheWorkersOwnCallbackIsSafe) {
  auto p = make(2);
  std::promise<void> stopped;
  std::atomic<bool> once{false};
  p->set_progress_callback([&](const QString&, double) {
    // Lets one call through: setting a promise twice throws, and later operations must not stop
    // the processor again.
    if (once.exchange(true)) return;
    p->stop();  // on the worker thread itself
    stopped.set_value();
  });
  p->start();
  const QString a = p->submit(OperationType::TERMINAL, cmd("A"));
  stopped.get_future().wait();
  EXPECT_FALSE(p->running());
  // The record is written before the callback runs, so A is complete although its own callback
  // stopped the processor.
  EXPECT_EQ(p->get_status(a), OperationStatus::COMPLETED);
  // Started again from this thread, it joins the old worker and runs on.
  p->start();
  EXPECT_TRUE(p->running());
  const QString b = p->submit(OperationType::TERMINAL, cmd("B"));
  EXPECT_TRUE(p->wait_for_completion({b}, 10.0).at(b).success);
  // Stopped from the callback again and then destroyed from this thread.
  once = false;
  // A promise can be set once, so the second stop needs a new one and a new callback that captures
  // it.
  std::promise<void> stopped_again;
  p->set_progress_callback([&](const QString&, double) {
    if (once.exchange(true)) return;
    p->stop();
    stopped_again.set_value();
  });
  p->submit(OperationType::TERMINAL, cmd("C"));
  stopped_again.get_future().wait();
  p.reset();
}

TEST_F(BatchProcessorTest, SubmitBatchAndSharedInstance) {
  auto p = make(3);
  const auto ids = p->submit_batch({{OperationType::TERMINAL, cmd("one"), 5, {}},
                                    {OperationType::TERMINAL, cmd("two"), 1, {}},
                                    {OperationType::FILE_WRITE, file("b.txt", ""), 5, {}}});
  ASSERT_EQ(ids.size(), 3u);
  // A set drops duplicates, so three entries left means three distinct ids.
  EXPECT_EQ(std::set<QString>(ids.begin(), ids.end()).size(), 3u);
  p->start();
  const auto results = p->wait_for_completion(ids, 10.0);
  EXPECT_EQ(results.size(), 3u);
  EXPECT_TRUE(project.exists("b.txt"));
  // The first call fixes the worker count: asking for 8 later returns the same object, still with
  // 2. The instance comes already started, unlike those from make().
  zelo::operations::SmartBatchProcessor& shared = zelo::operations::get_smart_batch_processor(2);
  EXPECT_EQ(&shared, &zelo::operations::get_smart_batch_processor(8));
  EXPECT_EQ(shared.max_workers(), 2);
  EXPECT_TRUE(shared.running());
}

}  // namespace
