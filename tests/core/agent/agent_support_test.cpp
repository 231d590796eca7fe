// The agent's window-facing pieces that need no window: the engine factory,
// the worker set, the output queue and the mirror record.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/agent/chat_engine_factory.h"
#include "core/agent/output_line_queue.h"
#include "core/agent/window_mirror.h"
#include "core/agent/worker_threads.h"
#include "core/engine/ai_engine.h"
#include "core/engine/optimized_ai_engine.h"
#include "core/workspace/file_manager.h"
#include "support/hang_guard.h"

namespace zelo::agent {
namespace {

using engine::AIEngine;

// Each row goes through create_chat_engine without a fourth argument, so the factory's own
// standard builder serves the fallback. The notices are compared as a whole list, so their order,
// wording and kind all count, and a fallback must give the reason before it announces the standard
// engine.
TEST(ChatEngineFactory, OptimizedWhenItBuildsElseTheStandardEngineWithTwoNotices) {
  workspace::FileManager files;
  // Builds a plain AIEngine on purpose: the success notice depends on the builder returning an
  // engine, not on the engine's type.
  const EngineBuilder optimized_ok = [](const QString& model, workspace::FileManager* f) {
    return std::make_unique<AIEngine>(model, f);
  };
  // The return type is spelled out because a lambda that only throws would deduce void, which does
  // not convert to EngineBuilder.
  const EngineBuilder optimized_missing = [](const QString&, workspace::FileManager*) -> std::unique_ptr<AIEngine> {
    throw std::runtime_error("module 'response_cache' not found");
  };
  struct Row {
    const char* why;
    EngineBuilder optimized;
    std::vector<TranscriptNotice> notices;
  };
  const std::vector<Row> rows = {
      {"optimized engine built", optimized_ok, {{"[SYSTEM] ✅ Using Optimized AI Engine", "system"}}},
      {"optimized engine fails: its reason, then the fallback",
       optimized_missing,
       {{"[SYSTEM] ⚠️ Optimized AI Engine not available: module 'response_cache' not found", "warning"},
        {"[SYSTEM] 🔄 Falling back to standard AI Engine", "system"}}},
      {"no builder given: the optimized engine itself",
       nullptr,
       {{"[SYSTEM] ✅ Using Optimized AI Engine", "system"}}},
      {"optimized builder gives nothing",
       [](const QString&, workspace::FileManager*) { return std::unique_ptr<AIEngine>(); },
       {{"[SYSTEM] ⚠️ Optimized AI Engine not available: the optimized engine builder returned nothing", "warning"},
        {"[SYSTEM] 🔄 Falling back to standard AI Engine", "system"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    auto built = create_chat_engine(QStringLiteral("qwen3.5:2b"), &files, row.optimized);
    ASSERT_TRUE(built) << built.error().toStdString();
    ASSERT_NE(built->engine, nullptr);
    EXPECT_EQ(built->engine->model_name(), QStringLiteral("qwen3.5:2b"));
    EXPECT_EQ(built->engine->file_manager(), &files);
    EXPECT_EQ(built->notices, row.notices);
    // Only the row with no builder can check the type: optimized_ok also earns the success notice,
    // yet its engine is a plain AIEngine and would fail this cast.
    if (!row.optimized) {
      EXPECT_NE(dynamic_cast<engine::OptimizedAIEngine*>(built->engine.get()), nullptr);
    }
  }
}

// The fourth argument replaces the standard builder, so both stages can be made to fail. The first
// returns nothing, the second throws, and the error carries the text of the second.
TEST(ChatEngineFactory, AStandardEngineThatCannotBeBuiltIsAnError) {
  const EngineBuilder broken = [](const QString&, workspace::FileManager*) -> std::unique_ptr<AIEngine> {
    throw std::runtime_error("no prompts");
  };
  const EngineBuilder empty = [](const QString&, workspace::FileManager*) { return std::unique_ptr<AIEngine>(); };
  auto built = create_chat_engine(QStringLiteral("m"), nullptr, empty, broken);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), QStringLiteral("The AI engine could not be started: no prompts"));
  // A standard builder that returns nothing is a failure too, just like one that throws.
  EXPECT_FALSE(create_chat_engine(QStringLiteral("m"), nullptr, empty, empty));
}

TEST(WorkerThreads, StopAllSetsEveryStopEventThenJoinsEveryThread) {
  WorkerThreads workers;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(workers.start("waiter", [&](const common::StopEvent& stop) {
      // Blocks until the worker's own stop event is set, so a join that came before the set would
      // never return.
      stop.wait();
      ++ended;
    }));
  }
  EXPECT_EQ(workers.count(), 3u);
  workers.stop_all();
  // Read straight after stop_all: 3 is certain only because every body has been joined by then.
  EXPECT_EQ(ended, 3);
  EXPECT_EQ(workers.count(), 0u);
  EXPECT_TRUE(workers.stopped());
  // After stop_all a start is refused and its body never runs, which is why the count is still 3
  // after the second stop_all.
  EXPECT_FALSE(workers.start("late", [&](const common::StopEvent&) { ++ended; }));
  workers.stop_all();
  EXPECT_EQ(ended, 3);
}

TEST(WorkerThreads, FinishedThreadsAreJoinedOnTheNextStartAndAThrowingBodyEndsCleanly) {
  WorkerThreads workers;
  common::StopEvent done;
  ASSERT_TRUE(workers.start("throws", [&](const common::StopEvent&) {
    // Set before the throw, so the wait below proves that the body ran, not that its thread has
    // finished.
    done.set();
    // An exception that left a std::thread's function would call std::terminate, so the test can
    // reach its end only if WorkerThreads catches it.
    throw std::runtime_error("worker failed");
  }));
  ASSERT_TRUE(done.wait(test::kHangGuard));
  // The first worker's body has ended (or is ending); a start reaps it once
  // its flag is set, so at most the new one remains after a few starts.
  for (int i = 0; i < 50 && workers.count() > 1; ++i) {
    ASSERT_TRUE(workers.start("quick", [](const common::StopEvent&) {}));
    std::this_thread::yield();
  }
  workers.stop_all();
  EXPECT_EQ(workers.count(), 0u);
}

TEST(OutputLineQueue, LinesFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  OutputLineQueue queue;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&queue, t] {
      for (int i = 0; i < 500; ++i) queue.push({QStringLiteral("%1:%2").arg(t).arg(i), QStringLiteral("output")});
    });
  }
  std::vector<OutputLine> got;
  // Drains while the four producers are still pushing, so take_all runs against concurrent pushes;
  // 4 threads of 500 lines make 2000.
  while (got.size() < 2000) {
    auto part = queue.take_all();
    got.insert(got.end(), part.begin(), part.end());
    std::this_thread::yield();
  }
  // A std::thread destroyed while still joinable ends the process, so all are joined before the
  // vector goes.
  for (auto& th : threads) th.join();
  EXPECT_EQ(queue.size(), 0u);
  std::vector<int> next(4, 0);
  for (const auto& line : got) {
    const auto parts = line.text.split(QLatin1Char(':'));
    const int t = parts[0].toInt();
    // Lines of different threads may interleave freely, but each thread's numbers must rise by one
    // from 0. If "2:1" came before "2:0", 1 would be compared with 0 and fail, as would a lost or
    // repeated line.
    EXPECT_EQ(parts[1].toInt(), next[t]++) << "thread " << t;
  }
}

TEST(WindowMirror, ReadersSeeOneConsistentRecord) {
  WindowMirror mirror;
  EXPECT_EQ(mirror.model(), QStringLiteral("Loading..."));
  EXPECT_EQ(mirror.role(), QStringLiteral("Auto"));
  // Until a file is set the record holds no value at all, which differs from an empty path.
  EXPECT_EQ(mirror.current_file(), std::nullopt);
  mirror.set_model(QStringLiteral("Auto Model"));
  mirror.set_role(QStringLiteral("Debug/Fix"));
  mirror.set_current_file(QStringLiteral("/p/a.py"));
  // One call fetches all three values together, where the separate getters would need three reads.
  const auto values = mirror.snapshot();
  EXPECT_EQ(values.model, QStringLiteral("Auto Model"));
  EXPECT_EQ(values.role, QStringLiteral("Debug/Fix"));
  EXPECT_EQ(values.current_file, QStringLiteral("/p/a.py"));
}

}  // namespace
}  // namespace zelo::agent

namespace {
}
