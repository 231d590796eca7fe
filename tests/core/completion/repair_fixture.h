#pragma once
// The validation repair over a temporary project: the real agent state,
// follow-up controller, file gateway and prompt budgets, with the answers of
// the validation, inference and cut-off parts set by the test, a fake clock
// and scheduler for the 1000 ms timers, and a turn entry that records the
// prompts that would run.
#include <gtest/gtest.h>

#include <QStringList>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "core/turn/agent_state.h"
#include "core/turn/completion_services.h"
#include "core/agent/followup_controller.h"
#include "core/agent/recording_agent_ui.h"
#include "core/turn/request_keys.h"
#include "core/agent/worker_threads.h"
#include "core/common/stop_event.h"
#include "core/completion/validation_repair.h"
#include "core/completion/validation_repair_sources.h"
#include "core/engine/chat_context_policy.h"
#include "core/turn/guarded_path_set.h"
#include "core/tracking/turn_state_host.h"
#include "core/workspace/file_manager.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace zelo::test {

// The validation, HTML-issue, inference and cut-off answers a test sets.
class FakeRepairSources final : public completion::ValidationRepairSources {
 public:
  std::vector<requirements::SpecValidationIssue> blocking_request_validation_issues() const override {
    return findings;
  }
  QStringList pending_validation_issues() const override { return pending; }
  QStringList html_issue_files() const override { return html_files; }
  QStringList blocker_strings_for_file(const QString& path) const override {
    const auto found = per_file.find(requirements::followup_file_key(path));
    return found == per_file.end() ? QStringList() : found->second;
  }
  bool has_unsafe_structural_html_blockers(const QString&, const QStringList& blockers) const override {
    for (const QString& b : blockers) {
      if (b.toLower().contains("missing semantic")) return true;
    }
    return false;
  }
  bool should_defer_validation_repair() const override { return defer; }
  QString validation_progress_info() const override { return progress; }
  std::vector<std::pair<QString, int>> truncated_file_attempts() const override { return truncated; }

  // Findings of `file` ("" for none) with messages m1..mN; their display
  // strings become the file's blocker strings.
  void add_findings(const QString& file, int count, const QString& stem = QStringLiteral("Problem")) {
    for (int i = 1; i <= count; ++i) add_finding(file, QStringLiteral("%1 %2").arg(stem).arg(findings.size() + 1));
  }
  void add_finding(const QString& file, const QString& message, const QString& suggestion = {}) {
    requirements::SpecValidationIssue issue;
    issue.file_path = file;
    issue.message = message;
    issue.suggestion = suggestion;
    findings.push_back(issue);
    if (!file.isEmpty()) per_file[requirements::followup_file_key(file)] << issue.to_display_string();
  }

  std::vector<requirements::SpecValidationIssue> findings;
  QStringList pending;
  QStringList html_files;
  std::map<QString, QStringList> per_file;  // by file key
  bool defer = false;
  QString progress;
  std::vector<std::pair<QString, int>> truncated;
};

// The turn's completion answers a test sets.
class RepairCompletion final : public turn::NullCompletionServices {
 public:
  bool is_orchestration_blocking_disabled() const override { return unblocked; }
  bool has_pending_validation_issues() const override { return pending_issues; }
  QStringList missing_required_validation_files() const override { return missing; }
  std::optional<std::vector<tracking::TodoItem>> active_todo_items() const override { return todo_items; }
  std::optional<turn::NextTaskInfo> get_next_incomplete_task_info() const override { return next_task; }
  QString build_request_constraint_hints() const override { return constraints; }
  QString build_multi_page_phase_guidance() const override { return phase; }
  QString build_exact_relative_path_guidance() const override { return path_guidance; }
  QString build_blocked_write_recovery_hint() const override { return blocked_write; }

  bool unblocked = false;
  bool pending_issues = false;
  QStringList missing;
  std::optional<std::vector<tracking::TodoItem>> todo_items;
  std::optional<turn::NextTaskInfo> next_task;
  QString constraints;
  QString phase;
  QString path_guidance;
  QString blocked_write;
};

// Where follow-ups enter: records each prompt with its source and the
// locked target at that moment.
class RecordingRepairEntry final : public turn::FollowupTurnEntry {
 public:
  explicit RecordingRepairEntry(agent::FollowupController& followups) : followups_(followups) {}
  void enter_followup_turn(const QString& prompt, const turn::FollowupTicket& ticket,
                           const common::StopEvent&) override {
    {
      std::lock_guard lock(mutex_);
      entered.push_back(
          {common::name_of(ticket.source), prompt, followups_.get_explicit_followup_locked_target_file()});
    }
    cv_.notify_all();
  }
  // Waits until `count` follow-ups have entered (the limit only ends a
  // broken test).
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, test::kHangGuard, [&] { return entered.size() >= count; });
  }
  struct Entry {
    QString source;
    QString prompt;
    QString locked;
  };
  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entered;
  }

 private:
  agent::FollowupController& followups_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Entry> entered;
};

class RepairFixture : public TempProjectTest {
 protected:
  RepairFixture() {
    followups.attach_turn(&entry);
    request(QStringLiteral("Build index.html, about.html and contact.html"));
  }
  ~RepairFixture() override { workers.stop_all(); }

  void request(const QString& text) {
    turn::GuardedPathSet failed;
    state.on_send(text, requirements::RequestSpec{}, failed);
  }
  // The state of a running validation-repair follow-up turn.
  void in_repair_turn() {
    followups.set_followup_runtime_state(true, QStringLiteral("validation_repair"));
  }
  // Fires due timers and waits until `count` follow-ups entered the turn.
  bool fire_and_wait(size_t count = 1) {
    scheduler.advance(std::chrono::milliseconds(1000));
    return entry.wait_for(count);
  }
  QStringList chat() const {
    QStringList out;
    for (const QString& line : ui.lines()) {
      if (line.startsWith("update|")) out << line.mid(7);
    }
    return out;
  }
  tracking::ValidationRepairState repair_state() {
    return tracking::ensure_validation_repair_state(state.turn_state());
  }
  QString write(const QString& name, const QString& content) { return project.write(name, content.toUtf8()); }

  workspace::FileManager files{project.path()};
  turn::AgentState state;
  RecordingAgentUi ui;
  FakeClock clock;
  FakeScheduler scheduler{clock};
  agent::WorkerThreads workers;
  turn::BasicRequestKeys keys;
  RepairCompletion completion;
  FakeRepairSources sources;
  agent::FollowupController followups{{&state, &completion, &keys, &workers, &scheduler}};
  RecordingRepairEntry entry{followups};
  common::StopEvent engine_stop;
  int64_t context_tokens = 16000;
  completion::ValidationRepair repair{{&state, &completion, &sources, &followups, &ui, &keys, &engine_stop,
                                       completion::project_file_reader(&files),
                                       [this](const QString& type) {
                                         return engine::get_prompt_budget_chars(type, context_tokens);
                                       }}};
};

}  // namespace zelo::test
