#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <thread>

#include "core/workspace/file_manager.h"
#include "core/workspace/file_manager_tool_gateway.h"
#include "core/operations/smart_batch_processor.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using zelo::operations::OperationStatus;
using zelo::operations::OperationType;
using zelo::operations::SmartBatchProcessor;

namespace {

// Records the default log's records as "<level>|<message>".
class RootLogCapture {
 public:
  RootLogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    sink_->set_pattern("%l|%v");
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  ~RootLogCapture() {
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  size_t count(const std::string& text) const {
    const auto lines = sink_->last_formatted();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// A terminal stand-in: records each command and its folder; commands named
// "block" wait until released.
class FakeTerminal {
 public:
  SmartBatchProcessor::TerminalRunner runner() {
    return [this](const std::string& command, const std::optional<std::string>& folder, double timeout) {
      {
        std::lock_guard lock(mutex_);
        runs_.push_back({command, folder.value_or("<none>")});
        timeouts_.push_back(timeout);
      }
      if (command == "block") {
        std::unique_lock lock(mutex_);
        released_cv_.wait_for(lock, 10s, [&] { return released_; });
      }
      return std::optional<std::string>("ran: " + command);
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> runs() {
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
  std::vector<std::pair<std::string, std::string>> runs_;
  std::vector<double> timeouts_;
};

class BatchProcessorTest : public zelo::test::TempProjectTest {
 protected:
  ~BatchProcessorTest() override { terminal.release(); }
  std::unique_ptr<SmartBatchProcessor> make(int workers) {
    SmartBatchProcessor::Services services;
    services.files = std::make_shared<zelo::workspace::FileManagerToolGateway>(files);
    services.project_root = [this] { return std::optional<std::string>(project.path().toStdString()); };
    services.terminal = terminal.runner();
    return std::make_unique<SmartBatchProcessor>(workers, services);
  }
  static json cmd(const std::string& c) { return {{"command", c}}; }
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const auto& [c, folder] : terminal.runs()) out.push_back(c);
    return out;
  }
  bool wait_status(SmartBatchProcessor& p, const std::string& id, OperationStatus s) {
    for (int i = 0; i < 500; ++i) {
      if (p.get_status(id) == s) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  zelo::workspace::FileManager files{project.path(), [] { return zelo::workspace::make_system_memory(1000, 600); }};
  FakeTerminal terminal;
};

TEST_F(BatchProcessorTest, PrioritiesOrderALevelAndDependenciesMakeLevels) {
  auto p = make(1);
  const std::string seven = p->submit(OperationType::TERMINAL, cmd("p7"), 7);
  const std::string two = p->submit(OperationType::TERMINAL, cmd("p2"), 2);
  const std::string five = p->submit(OperationType::TERMINAL, cmd("p5"), 5);
  // B has the lowest number but waits for A.
  const std::string a = p->submit(OperationType::TERMINAL, cmd("A"), 5);
  const std::string b = p->submit(OperationType::TERMINAL, cmd("B"), 1, {a});
  EXPECT_EQ(p->get_status(b), OperationStatus::PENDING);
  p->start();
  const auto results = p->wait_for_completion({seven, two, five, a, b}, 10.0);
  ASSERT_EQ(results.size(), 5u);
  // One level in queue order (priority, then submission), then B's level.
  EXPECT_EQ(commands(), (std::vector<std::string>{"p2", "p5", "A", "p7", "B"}));
  EXPECT_TRUE(results.at(b).success);
  EXPECT_EQ(results.at(b).result, "ran: B");
  EXPECT_EQ(p->get_status(b), OperationStatus::COMPLETED);
  EXPECT_EQ(a.size(), 8u);
}

TEST_F(BatchProcessorTest, ProgressAndLaterPasses) {
  // Declared before the processor so they outlive its worker, which may still
  // report progress for the last operation after the wait returns.
  std::vector<std::pair<std::string, double>> progress;
  std::mutex m;
  auto p = make(2);
  p->set_progress_callback([&](const std::string& id, double f) {
    std::lock_guard lock(m);
    progress.emplace_back(id, f);
  });
  const std::string a = p->submit(OperationType::TERMINAL, cmd("A"));
  const std::string b = p->submit(OperationType::TERMINAL, cmd("B"), 5, {a});
  p->start();
  ASSERT_EQ(p->wait_for_completion({a, b}, 10.0).size(), 2u);
  // The callback follows the record that the wait sees.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(m);
      if (progress.size() >= 2) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  {
    std::lock_guard lock(m);
    EXPECT_EQ(progress, (std::vector<std::pair<std::string, double>>{{a, 0.5}, {b, 1.0}}));
  }
  // A dependency that completed in an earlier pass.
  const std::string c = p->submit(OperationType::TERMINAL, cmd("C"), 5, {b});
  EXPECT_TRUE(p->wait_for_completion({c}, 10.0).at(c).success);
  const auto stats = p->stats();
  EXPECT_EQ(stats.total_processed, 3);
  EXPECT_EQ(stats.successful, 3);
  EXPECT_GE(stats.avg_batch_time, 0.0);
  // Terminal operations run in the project root unless they name a folder.
  const std::string d = p->submit(OperationType::TERMINAL, {{"command", "D"}, {"working_directory", "/tmp"}});
  p->wait_for_completion({d}, 10.0);
  const auto runs = terminal.runs();
  EXPECT_EQ(runs.front().second, project.path().toStdString());
  EXPECT_EQ(runs.back(), (std::pair<std::string, std::string>{"D", "/tmp"}));
  EXPECT_EQ(terminal.timeouts().front(), 30.0);
}

TEST_F(BatchProcessorTest, FileOperationsStayInTheProject) {
  auto p = make(4);
  p->start();
  const std::string w = p->submit(OperationType::FILE_WRITE, {{"file_path", "src/a.txt"}, {"content", "merhaba ğ"}});
  const std::string r = p->submit(OperationType::FILE_READ, {{"file_path", "src/a.txt"}}, 5, {w});
  const std::string outside = p->submit(OperationType::FILE_READ, {{"file_path", "../../etc/passwd"}});
  const std::string escape = p->submit(OperationType::FILE_WRITE, {{"file_path", "/tmp/zelo-escape.txt"}, {"content", "x"}});
  auto results = p->wait_for_completion({w, r, outside, escape}, 10.0);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results.at(w).result, true);
  EXPECT_EQ(results.at(r).result, "merhaba ğ");
  EXPECT_FALSE(results.at(outside).success);
  EXPECT_NE(results.at(outside).error->find("[SECURITY]"), std::string::npos);
  EXPECT_EQ(results.at(escape).error, "Failed to write file: /tmp/zelo-escape.txt");
  EXPECT_FALSE(QFile::exists("/tmp/zelo-escape.txt"));
  EXPECT_EQ(project.read("src/a.txt"), QString::fromUtf8("merhaba ğ").toUtf8());

  // Without a bound gateway nothing is read or written.
  p->set_services({});
  const std::string unbound = p->submit(OperationType::FILE_READ, {{"file_path", "src/a.txt"}});
  EXPECT_FALSE(p->wait_for_completion({unbound}, 10.0).at(unbound).success);
}

TEST_F(BatchProcessorTest, HandlerFailuresCarryTheirTexts) {
  auto p = make(4);
  p->start();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {p->submit(OperationType::FILE_DELETE, {{"file_path", "a"}}), "Unknown operation type: OperationType.FILE_DELETE"},
      {p->submit(OperationType::WEB_SEARCH, json::object()), "Unknown operation type: OperationType.WEB_SEARCH"},
      {p->submit(OperationType::AI_CALL, json::object()), "Unknown operation type: OperationType.AI_CALL"},
      {p->submit(OperationType::FILE_READ, json::object()), "Missing file_path for file read operation"},
      {p->submit(OperationType::FILE_READ, {{"file_path", ""}}), "Missing file_path for file read operation"},
      {p->submit(OperationType::FILE_WRITE, {{"content", "x"}}), "Missing file_path for file write operation"},
      {p->submit(OperationType::FILE_WRITE, {{"file_path", "a.txt"}}), "Missing content for file write operation"},
      {p->submit(OperationType::TERMINAL, {{"command", ""}}), "Missing command for terminal operation"},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) ids.push_back(c.first);
  const auto results = p->wait_for_completion(ids, 10.0);
  for (const auto& [id, error] : cases) {
    ASSERT_TRUE(results.count(id)) << error;
    EXPECT_FALSE(results.at(id).success);
    EXPECT_EQ(results.at(id).error, error);
    EXPECT_EQ(p->get_status(id), OperationStatus::FAILED);
  }
  EXPECT_EQ(p->stats().failed, static_cast<int64_t>(cases.size()));
}

TEST_F(BatchProcessorTest, CancelOnlyPendingAndDependentsEnd) {
  RootLogCapture log;
  auto p = make(1);
  p->start();
  const std::string x = p->submit(OperationType::TERMINAL, cmd("block"));
  ASSERT_TRUE(wait_status(*p, x, OperationStatus::RUNNING));
  const std::string y = p->submit(OperationType::TERMINAL, cmd("Y"), 5, {x});
  const std::string w = p->submit(OperationType::TERMINAL, cmd("W"), 5, {y});
  EXPECT_FALSE(p->cancel(x)) << "running";
  EXPECT_EQ(log.count("[SECURITY] Cannot cancel running operation immediately: " + x), 1u);
  EXPECT_TRUE(p->cancel(y));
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
  EXPECT_EQ(commands(), (std::vector<std::string>{"block"}));
  EXPECT_TRUE(p->wait_for_completion({"never-issued"}).empty());
}

TEST_F(BatchProcessorTest, FailedOrUnknownDependenciesFailTheirDependentsOnce) {
  RootLogCapture log;
  auto p = make(2);
  const std::string bad = p->submit(OperationType::AI_CALL, json::object());
  const std::string b = p->submit(OperationType::TERMINAL, cmd("B"), 5, {bad});
  const std::string c = p->submit(OperationType::TERMINAL, cmd("C"), 5, {b});
  const std::string d = p->submit(OperationType::TERMINAL, cmd("D"), 5, {"ffffffff"});
  p->start();
  const auto results = p->wait_for_completion({bad, b, c, d}, 10.0);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results.at(b).error, "Dependency failed: " + bad);
  EXPECT_EQ(results.at(c).error, "Dependency failed: " + b);
  EXPECT_EQ(results.at(d).error, "Unknown dependency: ffffffff");
  EXPECT_EQ(results.at(d).duration, 0.0);
  EXPECT_TRUE(commands().empty());
  std::this_thread::sleep_for(300ms);  // idle passes must not repeat the lines
  EXPECT_EQ(log.count("[SECURITY] Operation failed: " + b), 1u);
  EXPECT_EQ(log.count("Dependency resolution failed"), 0u);
}

TEST_F(BatchProcessorTest, WaitTimesOutAndStopFinishesTheRunningLevel) {
  auto p = make(1);
  p->start();
  const std::string x = p->submit(OperationType::TERMINAL, cmd("block"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(p->wait_for_completion({x}, 1.0).empty());
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 3s);
  // Stopping lets the running level end; a stopped processor runs nothing
  // until it is started again.
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    terminal.release();
  });
  p->stop();
  releaser.join();
  EXPECT_EQ(p->get_status(x), OperationStatus::COMPLETED);
  EXPECT_FALSE(p->running());
  const std::string later = p->submit(OperationType::TERMINAL, cmd("later"));
  EXPECT_TRUE(p->wait_for_completion({later}, 0.3).empty());
  p->start();
  EXPECT_TRUE(p->wait_for_completion({later}, 10.0).at(later).success);
}

TEST_F(BatchProcessorTest, SubmitBatchAndSharedInstance) {
  auto p = make(3);
  const auto ids = p->submit_batch({{OperationType::TERMINAL, cmd("one")},
                                    {OperationType::TERMINAL, cmd("two"), 1},
                                    {OperationType::FILE_WRITE, {{"file_path", "b.txt"}, {"content", ""}}}});
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
  p->start();
  const auto results = p->wait_for_completion(ids, 10.0);
  EXPECT_EQ(results.size(), 3u);
  EXPECT_TRUE(project.exists("b.txt"));
  zelo::operations::SmartBatchProcessor& shared = zelo::operations::get_smart_batch_processor(2);
  EXPECT_EQ(&shared, &zelo::operations::get_smart_batch_processor(8));
  EXPECT_EQ(shared.max_workers(), 2);
  EXPECT_TRUE(shared.running());
}

}  // namespace
