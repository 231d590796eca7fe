#pragma once
// The reply executor over a temporary project: the real FileManager, the
// agent state, the history, the quality counters and the follow-up
// controller, with recording stand-ins for the parts of other areas
// (completion services, terminal and read tools) and the null fallback
// chain. `run` executes a whole reply; `stream` feeds a reply through the
// streaming extractor in pieces as the turn does.
#include <QStringList>
#include <map>
#include <set>

#include "core/turn/agent_state.h"
#include "core/agent/atomic_reply_executor.h"
#include "core/turn/completion_services.h"
#include "core/agent/followup_controller.h"
#include "core/turn/path_keys.h"
#include "core/agent/read_tool_steps.h"
#include "core/agent/reply_collections.h"
#include "core/agent/search_replace_fallback.h"
#include "core/agent/terminal_tool_steps.h"
#include "core/agent/turn_quality.h"
#include "core/agent/worker_threads.h"
#include "core/common/regex_factory.h"
#include "core/turn/guarded_path_set.h"
#include "core/protocol/streaming_call_extractor.h"
#include "core/session/chat_history.h"
#include "core/workspace/file_manager.h"
#include "recording_agent_ui.h"
#include "core/session/created_files_log.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/temp_dir.h"

namespace zelo::test {

// The chat lines (text only) posted so far.
inline QStringList chat_lines(const RecordingAgentUi& ui) {
  QStringList out;
  for (const QString& line : ui.lines()) {
    // A line has the form update, text, tag, parted by bars. Dropping seven characters removes the
    // prefix, and the section up to the second-last field removes the tag while keeping bars
    // inside the text: "update|a|b|system" gives "a|b".
    if (line.startsWith("update|")) out << line.mid(7).section('|', 0, -2);
  }
  return out;
}

// The contents of the tool-output entries of the history, in order.
inline QStringList tool_outputs_of(const session::ChatHistory& history) {
  QStringList out;
  // Works on a snapshot and picks the tool results, so user and assistant messages never appear in
  // the list.
  for (const auto& m : history.snapshot()) {
    if (m.is_tool_result()) out << m.content;
  }
  return out;
}

// Subsystem 7 as the executor sees it: neutral answers the test can set,
// and a log of the steps called. The terminal classification follows a few
// rows of the real rules (enough to tell a listing from a change).
class ExecutorCompletion final : public turn::NullCompletionServices {
 public:
  bool is_orchestration_blocking_disabled() const override { return unblocked; }
  std::optional<std::vector<tracking::TodoItem>> active_todo_items() const override { return todo_items; }
  std::optional<turn::NextTaskInfo> get_next_incomplete_task_info() const override { return next_task; }
  QString get_task_progress_info() const override { return progress; }

  QString get_request_spec_write_block_reason(const QString& path, const QString&) override {
    // The lookup uses the path exactly as the executor passes it. A path without an entry gives a
    // null string, meaning that nothing blocks the write.
    const auto found = spec_block.find(path);
    return found == spec_block.end() ? QString() : found->second;
  }
  bool is_active_validation_rewrite_target(const QString& path) const override { return rewrite_targets.count(path); }
  void apply_post_write_html_quality_checks(const QString& path, const QString&, bool) override {
    steps << "html_checks|" + path;
  }
  void validate_html_consistency_after_stream_write(const QString& path) override { steps << "html_consistency|" + path; }
  // The count rises only while `validation_failures` is on: the first failure then returns 1, the
  // next 2. When it is off, the answer stays 0 and nothing is counted.
  int record_validation_search_replace_failure(const QString&) override { return validation_failures ? ++failures : 0; }
  void schedule_validation_single_file_rewrite(const QString& path, const QString&) override {
    steps << "rewrite|" + path;
  }
  bool command_looks_like_discovery_only(const QString& command) const override {
    // The word "dir" must stand between blanks or at an end of the command, so "dir src" is a
    // listing but "mkdir src" is not. A find counts only with "-type f" after it.
    static const QRegularExpression re = common::make_regex(
        QStringLiteral(R"(\bls\b|(?:^|\s)dir(?:\s|$)|\bfind\b.*-type\s+f\b|\bpwd\b|\bget-childitem\b)"),
        common::RegexFlag::IgnoreCase);
    return common::re_search(re, command).hasMatch();
  }
  bool command_likely_mutates_workspace(const QString& command) const override {
    // Besides the named commands, a redirect counts as a change when its target has an extension:
    // "echo x > a.txt" matches, while "2>&1" does not, because an ampersand can't be part of the
    // target.
    static const QRegularExpression re = common::make_regex(
        QStringLiteral(R"(\b(?:mkdir|del|copy|move|set-content|remove-item)\b|>>?\s*["']?[^\s;|&<>]+\.[A-Za-z0-9]+)"),
        common::RegexFlag::IgnoreCase);
    return common::re_search(re, command).hasMatch();
  }
  void run_request_spec_validation() override { steps << "validate"; }
  // The lists of one call are joined with a hash into a single step, so the steps also show how
  // many calls were made.
  void process_todo_lists_from_ai(const QStringList& lists) override { steps << "todo|" + lists.join("#"); }
  void process_task_completions_from_ai(const std::vector<protocol::TaskCompletionRecord>& records) override {
    steps << QStringLiteral("completions|%1").arg(records.size());
  }
  void sync_effectively_ready_todo_tasks() override { steps << "sync"; }
  // Records the message and returns a null string, so the executor gets no text back from this
  // step.
  QString finalize_all_tasks_completed_signal(const QString& message) override {
    steps << "finalize|" + message;
    return {};
  }
  void announce_completed_todo_state() override { steps << "announce"; }

  bool unblocked = false;
  bool validation_failures = false;
  int failures = 0;
  std::map<QString, QString> spec_block;
  std::set<QString> rewrite_targets;
  std::optional<std::vector<tracking::TodoItem>> todo_items;
  std::optional<turn::NextTaskInfo> next_task;
  QString progress;
  QStringList steps;
};

// No command is ever started; commands are only noted, so a test can use destructive ones as plain
// text.
class RecordingTerminalSteps final : public agent::TerminalToolSteps {
 public:
  void track_setcontent_files_from_command(const QString& c) override { tracked << c; }
  // Appends the commands of each call to one flat list, so their order is kept but the borders
  // between calls are not.
  void process_terminal_commands(const QStringList& commands) override { ran << commands; }
  void handle_terminal_only_followup(const agent::ReplyCollections&) override { ++followups; }
  QStringList tracked;
  QStringList ran;
  int followups = 0;
};

class RecordingReadSteps final : public agent::ReadToolSteps {
 public:
  bool should_ignore_followup_todo_lists() override { return ignore_todo_lists; }
  void run_read_stage(const agent::ReplyCollections& reply) override {
    // Keeps only the path of each request and reads nothing, so line ranges and other parameters
    // are not recorded.
    for (const auto& p : reply.read_requests) reads << p.value("file_path");
  }
  void handle_verification_driven_followup(const QString&) override { steps << "verification"; }
  void run_post_operation_followup_schedulers(const QString&) override { steps << "schedulers"; }
  void note_read_backed_search_replace_support(const QString& path, const QString& strategy) override {
    steps << "read_backed|" + path + "|" + strategy;
  }
  bool ignore_todo_lists = false;
  QStringList reads;
  QStringList steps;
};

class ExecutorFixture : public TempProjectTest {
 protected:
  // Starts a metrics record for the test; without a record, `metric` can only answer 0.
  ExecutorFixture() { quality._reset_turn_quality_metrics(); }
  // Runs before any member is destroyed, so no worker is left using the state or the controller.
  ~ExecutorFixture() override { workers.stop_all(); }

  agent::ExecutorServices services() {
    // The order must match the fields of ExecutorServices, since they are filled by position. Only
    // addresses are taken, so the executor sees later changes to these members.
    return {&state, &history, &ui, &files, &completion, &quality, &followups, &keys, &fallback, &terminal, &reads,
            &created_files};
  }
  // A user request as the send road leaves the state.
  void request(const QString& text) {
    // Sends with empty specs and no failed paths, so earlier requests in a test add no guards
    // through this call. The text is kept as well because the path keys ask for it later.
    turn::GuardedPathSet failed;
    state.on_send(text, requirements::RequestSpec{}, failed);
    request_text = text;
  }
  void set_intent(const QString& primary) {
    state.set_last_detected_intent(nlohmann::ordered_json{{"primary_intent", primary.toStdString()}, {"confidence", 0.9}});
  }
  // Hands over the finished reply in one go. After `stream`, running the same reply shows how the
  // executor treats writes it has already made.
  void run(const QString& reply, bool truncated = false) { executor.execute_atomic_file_operations(reply, truncated); }
  // The reply streamed in pieces of `piece` characters: complete WRITE_FILE
  // calls are written as the turn writes them.
  void stream(const QString& reply, int piece = 7) {
    // One extractor serves the whole reply and returns only calls that are new since the last
    // piece, so each call is written once although the text passed in keeps growing.
    protocol::StreamingCallExtractor extractor;
    QString so_far;
    // With 16 characters and pieces of 7, the extractor sees 7, then 14, then 16 characters.
    // `piece` must be above zero or the loop never ends.
    for (int i = 0; i < reply.size(); i += piece) {
      so_far += reply.mid(i, piece);
      for (const auto& call : extractor.extract_new_complete_calls(so_far)) {
        // Other tools are passed over while streaming; a test has to use `run` to have them
        // carried out.
        if (call.tool_name == QLatin1String("WRITE_FILE")) executor.execute_streaming_write_file(call);
      }
    }
  }
  // The chat lines (text only) posted so far.
  QStringList chat() const { return chat_lines(ui); }
  bool chat_has(const QString& part) const {
    for (const QString& line : chat()) {
      if (line.contains(part)) return true;
    }
    return false;
  }
  QStringList tool_outputs() const { return tool_outputs_of(history); }
  int metric(agent::QualityMetric m) const {
    // Works on a copy of the record, so indexing it can't change the counters. With no record the
    // answer is 0, the same as for a counter that never rose.
    auto record = quality.metrics();
    return record ? (*record)[m] : 0;
  }

  // A complete call, closing tags included. Both values are filled in by one `arg` call, so a "%1"
  // inside the content is left as it is.
  static QString write_call(const QString& path, const QString& content) {
    return QStringLiteral("<call name=\"WRITE_FILE\"><parameter name=\"file_path\">%1</parameter>"
                          "<parameter name=\"content\">%2</parameter></call>")
        .arg(path, content);
  }
  // The texts go in unescaped, so a search or replacement that contains the closing tags would end
  // its parameter early.
  static QString sr_call(const QString& path, const QString& search, const QString& replace) {
    return QStringLiteral("<call name=\"SEARCH_REPLACE\"><parameter name=\"file_path\">%1</parameter>"
                          "<parameter name=\"search\">%2</parameter><parameter name=\"replace\">%3</parameter></call>")
        .arg(path, search, replace);
  }
  static QString terminal_call(const QString& command) {
    return QStringLiteral("<call name=\"TERMINAL\"><parameter name=\"command\">%1</parameter></call>").arg(command);
  }

  QString request_text;
  // The temporary project belongs to the base class and exists before this member is built.
  workspace::FileManager files{project.path()};
  turn::AgentState state;
  session::ChatHistory history;
  RecordingAgentUi ui;
  ExecutorCompletion completion;
  // The lambda reads `request_text` at the time of the call, so the keys follow each new request
  // without being rebuilt.
  turn::PathKeys keys{{&state, &files, &history, [this] { return request_text; }}};
  agent::TurnQuality quality{{&state, &completion, &keys, &history, &ui}};
  FakeClock clock;
  FakeScheduler scheduler{clock};
  agent::WorkerThreads workers;
  // Takes the addresses of the workers and the scheduler, so both are declared above it. The
  // scheduler runs on the fake clock, so delayed follow-ups wait until a test advances it.
  agent::FollowupController followups{{&state, &completion, &keys, &workers, &scheduler}};
  agent::NullSearchReplaceFallback fallback;
  RecordingTerminalSteps terminal;
  RecordingReadSteps reads;
  session::CreatedFilesLog created_files;
  // Must stay the last member: `services` collects the addresses of the members above, and they
  // have to be constructed before the executor receives them.
  agent::AtomicReplyExecutor executor{services()};
};

}  // namespace zelo::test
