#pragma once
// The turn's services as the window builds them, over a project folder: the
// real file service and engine, the agent state and history, a recording
// UI port, the window's worker threads and a fake clock's scheduler. The
// workers are joined before the services go.
#include <memory>

#include "core/turn/agent_state.h"
#include "core/agent/turn_services.h"
#include "core/agent/window_mirror.h"
#include "core/agent/worker_threads.h"
#include "core/engine/ai_engine.h"
#include "core/session/chat_history.h"
#include "core/tracking/task_tracker.h"
#include "core/workspace/file_manager.h"
#include "recording_agent_ui.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"

namespace zelo::test {

struct TurnServicesRig {
  explicit TurnServicesRig(const QString& project_root) : files(project_root) {
    tracking::reset_task_tracker();
    agent::TurnServicesDeps deps;
    deps.engine = &engine;
    deps.state = &state;
    deps.history = &history;
    deps.ui = &ui;
    deps.workers = &workers;
    deps.scheduler = &scheduler;
    deps.mirror = &mirror;
    deps.files = &files;
    services = std::make_unique<agent::TurnServices>(std::move(deps));
  }
  ~TurnServicesRig() {
    workers.stop_all();
    services.reset();
    tracking::reset_task_tracker();
  }

  workspace::FileManager files;
  engine::AIEngine engine{QStringLiteral("qwen3.5:2b"), &files};
  turn::AgentState state;
  session::ChatHistory history;
  RecordingAgentUi ui;
  agent::WorkerThreads workers;
  FakeClock clock;
  FakeScheduler scheduler{clock};
  agent::WindowMirror mirror;
  std::unique_ptr<agent::TurnServices> services;
};

}  // namespace zelo::test
