#pragma once
// The validation gates over a temporary project: the real FileManager, the
// agent state, request keys, follow-up controller (its delayed follow-ups
// on a FakeScheduler, its turns recorded), and a recording chat. Requests
// are compiled from their text, or given as a hand-made RequestSpec where a
// test needs exactly one rule.
#include <QStringList>
#include <condition_variable>
#include <mutex>

#include "core/turn/agent_state.h"
#include "core/agent/followup_controller.h"
#include "core/turn/path_keys.h"
#include "core/agent/recording_agent_ui.h"
#include "core/agent/recording_turn_entry.h"
#include "core/agent/worker_threads.h"
#include "core/common/stop_event.h"
#include "core/completion/validation_completion_services.h"
#include "core/turn/guarded_path_set.h"
#include "core/requirements/requested_work_compiler.h"
#include "core/tracking/turn_state_host.h"
#include "core/workspace/file_manager.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/temp_dir.h"

namespace zelo::test {

// The validation repair's answers a test sets (the rewrite target and the
// single-file rewrites asked for).
class RepairStandIn final : public turn::NullCompletionServices {
 public:
  bool is_orchestration_blocking_disabled() const override { return false; }
  bool is_active_validation_rewrite_target(const QString& path) const override { return path == rewrite_target; }
  void schedule_validation_single_file_rewrite(const QString& path, const QString& trigger) override {
    rewrites << path + "|" + trigger;
  }
  QString rewrite_target;
  QStringList rewrites;
};


class ValidationFixture : public TempProjectTest {
 protected:
  ValidationFixture() {
    auto repair = std::make_unique<RepairStandIn>();
    repair_ = repair.get();
    completion::ValidationCompletionServicesDeps deps;
    deps.state = &state;
    deps.files = &files;
    deps.keys = &keys;
    deps.ui = &ui;
    deps.engine_stop = &engine_stop;
    deps.has_open_todo_item = [this] { return open_todo_item; };
    deps.unblocked_mode = [this] { return unblocked; };
    deps.fits_single_file_rewrite = [this](const QString& path) { return !too_large_to_rewrite.contains(path); };
    services = std::make_unique<completion::ValidationCompletionServices>(std::move(deps), std::move(repair));
    followups = std::make_unique<agent::FollowupController>(
        agent::FollowupControllerDeps{&state, services.get(), &keys, &workers, &scheduler});
    followups->attach_turn(&turns);
    services->attach_followups(followups.get());
  }
  ~ValidationFixture() override { workers.stop_all(); }

  // A user request with its compiled specification.
  void request(const QString& text) { request(text, requirements::RequestSpecCompiler().compile(text)); }
  void request(const QString& text, requirements::RequestSpec spec) {
    turn::GuardedPathSet failed;
    state.on_send(text, std::move(spec), failed);
    request_text = text;
  }
  // A multi-page request naming exactly these pages and files (and asking
  // for semantic elements when `semantic`).
  void multi_page_request(const QStringList& pages, const QStringList& others = {}, bool semantic = false) {
    requirements::RequestSpec spec;
    spec.require_semantic_html = semantic;
    spec.required_files = pages + others;
    spec.required_html_files = pages;
    spec.require_multi_page = true;
    request(QStringLiteral("site"), spec);
  }
  // The turn runs a validation-repair follow-up.
  void in_repair_followup() { followups->set_followup_runtime_state(true, QStringLiteral("validation_repair")); }
  void written(const QString& path) {
    state.update_request([&](turn::RequestScope& r) { r.task_written_files.insert(path); });
  }

  completion::RequestValidation& validation() { return services->request_validation(); }
  completion::HtmlQualityChecks& html() { return services->html_checks(); }
  completion::BlockedWriteRecovery& blocked() { return services->blocked_writes(); }
  tracking::ValidationRepairState repair_state() { return tracking::ensure_validation_repair_state(state.turn_state()); }

  // The chat lines, as "text|tag".
  QStringList chat() const {
    QStringList out;
    for (const QString& line : ui.matching(QStringLiteral("update|"))) out << line.mid(7);
    return out;
  }

  QString request_text;
  bool open_todo_item = false;
  bool unblocked = false;
  workspace::FileManager files{project.path()};
  turn::AgentState state;
  RecordingAgentUi ui;
  common::StopEvent engine_stop;
  turn::PathKeys keys{{&state, &files, nullptr, [this] { return request_text; }}};
  FakeClock clock;
  FakeScheduler scheduler{clock};
  agent::WorkerThreads workers;
  RecordingTurnEntry turns;
  RepairStandIn* repair_ = nullptr;
  std::unique_ptr<completion::ValidationCompletionServices> services;
  // Pages the repair would not show whole.
  QStringList too_large_to_rewrite;
  std::unique_ptr<agent::FollowupController> followups;
};

}  // namespace zelo::test
