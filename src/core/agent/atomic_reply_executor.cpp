/*
 * Carries out the tool calls of a model reply in two passes. While the reply streams,
 * execute_streaming_write_file may write a finished file call early; once it is complete,
 * execute_atomic_file_operations collects the calls and runs them in a fixed order: whole writes,
 * edits, completion handling, terminal commands, reads and follow-ups. The request's
 * task_written_files set links the passes, so that a file written early is not written again.
 * refresh_explorer_ and last_modified_file_ gather what both passes changed, for one explorer
 * refresh and one opened file at the end.
 */
#include "core/agent/atomic_reply_executor.h"

#include <QDateTime>
#include <QFileInfo>

#include "core/turn/chat_tags.h"
#include "core/session/created_files_log.h"

#include <spdlog/spdlog.h>

#include "core/logging/qstring_format.h"

#include <QDir>
#include <QFileInfo>

#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/turn/closing_line.h"
#include "core/turn/completion_services.h"
#include "core/turn/path_keys.h"
#include "core/agent/read_tool_steps.h"
#include "core/agent/stale_placeholder_cleanup.h"
#include "core/agent/terminal_tool_steps.h"
#include "core/agent/turn_quality.h"
#include "core/common/held_secrets.h"
#include "core/common/name_table.h"
#include "core/common/text_utils.h"
#include "core/protocol/tool_call_format.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/turn_file_baseline.h"
#include "core/workspace/path_containment.h"

namespace zelo::agent {

namespace {

using turn::chat_tags::kSystem;
using turn::chat_tags::kWarning;

// The test ignores case and wants the full ending: "INDEX.HTML" passes, "page.htm" does not.
bool ends_with_html(const QString& path) { return common::py_lower(path).endsWith(QLatin1String(".html")); }

}  // namespace

AtomicReplyExecutor::AtomicReplyExecutor(ExecutorServices services, TruncatedPlaceholderSalvage salvage)
    : s_(services), intake_(services, std::move(salvage)), forms_(services), applier_(services) {}

void AtomicReplyExecutor::post(const QString& text, const QString& tag) const { s_.ui->update_chat(text, tag); }

// Callers must look at the result's refusal before they use its path: a non-empty refusal means
// the write must not take place.
turn::WriteTarget AtomicReplyExecutor::write_target(const QString& path) const {
  return s_.keys->write_target(path, QStringLiteral("WRITE_FILE"));
}

// An empty result means that there is no file manager or that the path did not resolve, so callers
// test for empty before they touch the disk.
QString AtomicReplyExecutor::absolute_in_project(const QString& path) const {
  const std::optional<QString> full = s_.files ? s_.files->resolve_workspace_path(path) : std::nullopt;
  return full.value_or(QString());
}

// A path that does not resolve counts as not existing.
bool AtomicReplyExecutor::file_exists_in_project(const QString& path) const {
  const QString full = absolute_in_project(path);
  return !full.isEmpty() && QFileInfo::exists(full);
}

// Callers ask whether the file exists before they write and call this only when it did not; asked
// afterwards, every written file would look old. The time is kept in seconds with its fraction:
// 1500 ms becomes 1.5.
void AtomicReplyExecutor::record_created(const QString& path) const {
  if (!s_.created_files) return;
  const QString full = absolute_in_project(path);
  if (!full.isEmpty()) {
    s_.created_files->record(full, static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
  }
}

// ------------------------------------------------------------ streaming

void AtomicReplyExecutor::begin_reply() {
  last_modified_file_.clear();
  refresh_explorer_ = false;
}

// An early write is optional: most checks that fail just return, leaving the call to the run over
// the complete reply, which applies its own checks and reports. Exceptions end here too, so a
// failed early write does not reach the caller that feeds the stream.
void AtomicReplyExecutor::execute_streaming_write_file(const protocol::StreamedToolCall& call) {
  try {
    const QString path = common::py_strip(call.params.value(QStringLiteral("file_path")));
    QString content = call.params.value(QStringLiteral("content"));
    if (path.isEmpty() || content.isEmpty() || !s_.files) return;
    if (s_.state->has_task_written_file(path)) return;
    content = strip_code_fence_lines(content);
    // The wrapper is removed only where the content starts with it, blanks aside; a CDATA section
    // further down belongs to the file and stays.
    if (common::py_strip(content).startsWith(QLatin1String("<![CDATA["))) content = protocol::unwrap_cdata(content);
    content = cleanup_stale_code_placeholders(path, content);
    if (!s_.files->resolve_workspace_path(path)) {
      spdlog::warn("[SECURITY] Streaming: unresolved target path blocked: {}", path);
      return;
    }
    if (ToolIntake::is_truncated_html_page(path, content)) return;
    if (!s_.completion->should_block_partial_web_recovery(path, content).isEmpty()) return;
    // Unlike the quiet returns around it, this refusal is recorded at once.
    if (const QString reason = s_.completion->get_request_spec_write_block_reason(path, content); !reason.isEmpty()) {
      applier_.record_blocked_write_request(path, reason);
      return;
    }
    const turn::WriteTarget target = write_target(path);
    if (!target.refusal.isEmpty()) return;  // the executor reports it when the reply is complete
    if (s_.baseline) {
      // Someone else's change since the model last saw the file is never
      // replaced; the executor refuses the call when the reply is complete.
      const std::optional<QString> full = s_.files->resolve_workspace_path(target.path);
      if (full && s_.baseline->changed_by_others(*full)) return;
    }
    // Has to be read before write_file, which would make the answer true for a new file as well.
    const bool existed = file_exists_in_project(target.path);
    // On failure nothing is marked as written, so the duplicate check in write_batch does not hold
    // the later attempt back.
    if (const auto written = s_.files->write_file(target.path, content); !written) {
      spdlog::info("[atomic] Streaming write left to the executor: {} ({})", path, written.error());
      return;
    }
    applier_.note_model_write(target.path);
    s_.keys->note_created(absolute_in_project(target.path));
    if (!existed) record_created(target.path);
    // Both the model's spelling and the resolved target go into the set, so a later call that uses
    // either one is seen as a duplicate. Failed edits of the file are forgotten, as its whole
    // content has just been replaced.
    s_.state->update_request([&](turn::RequestScope& r) {
      r.task_written_files.insert(path);
      r.task_written_files.insert(target.path);
      r.failed_edits.erase(common::py_strip(path));
      r.failed_edits.erase(common::py_strip(target.path));
    });
    s_.quality->_mark_file_change();
    s_.state->add_actual_changes();
    s_.quality->_bump_turn_quality_metric(QualityMetric::actual_changes);
    refresh_explorer_ = true;
    last_modified_file_ = target.path;
    post(QStringLiteral("⚡ File written (real-time): %1\n").arg(path), kSystem);
    if (ends_with_html(path)) s_.completion->validate_html_consistency_after_stream_write(target.path);
  } catch (const std::exception& e) {
    spdlog::error("Streaming write error: {}", e.what());
  }
}

// ------------------------------------------------------------ the run

void AtomicReplyExecutor::execute_atomic_file_operations(const QString& raw_reply, bool truncated) {
  // What the streamed writes asked for is carried out by this run (or the
  // next reply forgets it), never by a later one.
  struct Forget {
    // Being a destructor, this runs on each way out, the early return and exceptions included. It
    // must not run sooner: the stages below still read the flags the streamed writes set.
    AtomicReplyExecutor& self;
    ~Forget() { self.begin_reply(); }
  } forget{*this};

  intake_._check_response_limits(raw_reply);                               // 1
  const QString reply = protocol::sanitize_ai_response(raw_reply);        // 2
  s_.state->update_request([](turn::RequestScope& r) { ++r.orchestration_turn_index; });  // 3
  PreparedCalls prepared = intake_._prepare_atomic_xml_calls(reply, truncated);      // 4
  const intent::IntentPolicy policy = intake_._get_current_intent_policy();
  spdlog::info("[atomic] Intent policy: {} (read={}, write={}, search_replace={}, terminal={})",
               common::name_of(policy.intent), policy.allow_read, policy.allow_write, policy.allow_search_replace,
               policy.allow_terminal);
  ReplyCollections calls;
  // Salvaged edits go in before take_calls adds to the same collection.
  calls.ops = std::move(prepared.salvaged);
  intake_.take_calls(prepared, policy, calls);                // 5
  intake_.take_standalone_todo_lists(prepared.reply, calls);  // 6
  ToolIntake::take_task_completions(prepared.reply, calls);   // 7
  ToolIntake::take_completion_message(prepared.reply, truncated, calls);  // 8
  // The reply came as the model wrote it, so that its writes, edits and
  // commands run on the project as written; what the run shows, keeps or
  // sends on of it (todo items, completions, the text the follow-ups read)
  // is masked as the engine masked the shown reply.
  const std::shared_ptr<const common::SecretMask> mask = common::held_secret_mask();
  for (QString& list : calls.todo_lists) list = mask->apply(list);
  for (protocol::TaskCompletionRecord& completion : calls.completions) completion.text = mask->apply(completion.text);
  if (calls.completion_message) calls.completion_message = mask->apply(*calls.completion_message);
  const QString shown_reply = mask->apply(reply);
  // A true result means the parse tail has ended the run, so none of the collected calls may be
  // executed.
  if (forms_._process_atomic_fallback_parse_tail(prepared.reply, truncated, policy, calls)) {  // 9
    spdlog::info("[atomic] Run ended by the parse tail; nothing executed");
    // Files the reply wrote while it streamed are on disk all the same.
    if (refresh_explorer_) s_.ui->refresh_sidebar();
    return;
  }
  // Whole writes come before edits, so an edit aimed at a file this same reply writes works on the
  // new content.
  write_batch(calls);                                                                   // 10
  // The plain-text form is looked for only when neither the salvage nor the structured calls gave
  // an edit.
  if (calls.ops.empty()) calls.ops = PlainTextToolForms::plain_search_replace_ops(prepared.reply);  // 11
  apply_search_replace(calls);                                                          // 12
  if (refresh_explorer_) s_.ui->refresh_sidebar();                                      // 13
  if (!calls.todo_lists.isEmpty() && s_.reads->should_ignore_followup_todo_lists()) {   // 14
    post(QStringLiteral("⚠️ Placeholder followup sırasında yeni TODO_LIST yok sayıldı. Mevcut doldurma akışı "
                        "korunuyor.\n"),
         kWarning);
    calls.todo_lists.clear();
  }
  {
    // A "done" of this reply closes the request only after its commands
    // were handed over: the closing line names any the terminal refused.
    struct HeldClosingLine {
      const ExecutorServices& s;
      ~HeldClosingLine() {
        for (const turn::ClosingLine& line : turn::release_closing_line(*s.state)) s.ui->update_chat(line.text, line.tag);
      }
    } held{s_};
    // Comes after held is constructed, so the line is released at the end of this block even if a
    // stage throws. The follow-ups after the block therefore run with the closing line already
    // shown.
    turn::hold_closing_line(*s_.state);
    run_completion_stage(calls);                                    // 15
    s_.terminal->process_terminal_commands(calls.terminal_commands);  // 16
  }
  s_.terminal->handle_terminal_only_followup(calls);
  s_.reads->run_read_stage(calls);                              // 17
  s_.reads->handle_verification_driven_followup(shown_reply);   // 18
  s_.reads->run_post_operation_followup_schedulers(shown_reply);
  // Only one file is opened, the last one changed; edits run after writes, so an edited file wins
  // over a written one. The focus call is timed 50 ms after the opening (150 against 100).
  if (!last_modified_file_.isEmpty()) {  // 19
    // The file shows first; the focus then goes back to where the user
    // talks to the agent.
    s_.ui->open_last_modified_file(last_modified_file_, 100);
    s_.ui->focus_chat_input(150);
  }
}

// Each file is judged alone: a refusal or a failed write moves on to the next file and leaves the
// explorer flag and last_modified_file_ untouched. The checks run from request rules over
// duplicates and path to staleness, all of them before the disk is touched.
void AtomicReplyExecutor::write_batch(const ReplyCollections& calls) {
  for (const auto& [path, raw_content] : calls.files) {
    const QString content = protocol::unwrap_cdata(strip_code_fence_lines(raw_content));
    if (const QString reason = s_.completion->get_request_spec_write_block_reason(path, content); !reason.isEmpty()) {
      s_.quality->_bump_turn_quality_metric(QualityMetric::no_op_skips);
      applier_.record_blocked_write_request(path, reason);
      continue;
    }
    // A validation rewrite must get past the duplicate check, since the file it repairs has
    // usually been written in this request already.
    const bool allowance = s_.completion->can_rewrite_written_file_for_validation(path, content) ||
                           s_.completion->is_active_validation_rewrite_target(path);
    // This is where a file written during streaming is stopped from being written a second time.
    if (!allowance && s_.state->has_task_written_file(path)) {
      s_.state->update_turn([&](turn::TurnScope& t) { t.duplicate_write_skips_this_turn.insert(path); });
      s_.quality->_bump_turn_quality_metric(QualityMetric::no_op_skips);
      post(QStringLiteral("⏭️ Skipped duplicate: %1 (already written)\n").arg(path), kSystem);
      continue;
    }
    if (allowance) post(QStringLiteral("♻️ Validation rewrite allowed: %1 (blocker file yeniden yazılıyor)\n").arg(path), kSystem);
    if (!s_.files || !s_.files->resolve_workspace_path(path)) {
      spdlog::warn("[SECURITY] Path resolution failed: {}", path);
      post(QStringLiteral(" [BLOCKED] Invalid path: %1\n").arg(path), kWarning);
      // Not written: the request's final line must not call it a success.
      applier_.remember_refused_write(path, workspace::unresolved_path_reason(path));
      continue;
    }
    const turn::WriteTarget target = write_target(path);
    if (!target.refusal.isEmpty()) {
      applier_.record_blocked_write_request(path, target.refusal);
      continue;
    }
    if (applier_.refuse_stale_whole_write(path, target.path, QStringLiteral("WRITE_FILE"))) continue;
    // The checks above saw the content before this cleanup; the file and the HTML quality check
    // get the cleaned text.
    const QString cleaned = cleanup_stale_code_placeholders(path, content);
    const bool existed = file_exists_in_project(target.path);
    if (const auto written = s_.files->write_file(target.path, cleaned); !written) {
      spdlog::warn("[atomic] WRITE_FILE failed for {}: {}", path, written.error());
      applier_.record_refused_write(path, QStringLiteral(" File write failed:"), written.error());
      continue;
    }
    applier_.note_model_write(target.path);
    s_.keys->note_created(absolute_in_project(target.path));
    if (!existed) record_created(target.path);
    refresh_explorer_ = true;
    last_modified_file_ = target.path;
    SearchReplaceApplier::SuccessOptions options;
    options.alias_source = path;
    options.remember_written_file = true;
    applier_._record_atomic_file_operation_success(target.path, QStringLiteral(" File updated: %1\n").arg(target.path),
                                                   options);
    // The duplicate check tests the path as the model wrote it, so that spelling has to be
    // remembered too when the target differs.
    if (target.path != path) {
      s_.state->update_request([&](turn::RequestScope& r) { r.task_written_files.insert(path); });
    }
    if (ends_with_html(path)) s_.completion->apply_post_write_html_quality_checks(target.path, cleaned, allowance);
  }
}

// An edit that yields no path changed nothing to show, so it neither refreshes the explorer nor
// replaces the file to open. The edits run in the order collected, and the last one that touched a
// file decides which is opened.
void AtomicReplyExecutor::apply_search_replace(ReplyCollections& calls) {
  for (SearchReplaceOp& op : calls.ops) {
    if (const std::optional<QString> touched = applier_.apply(op)) {
      last_modified_file_ = *touched;
      refresh_explorer_ = true;
    }
  }
}

void AtomicReplyExecutor::run_completion_stage(ReplyCollections& calls) {
  turn::CompletionServices& completion = *s_.completion;
  completion.run_request_spec_validation();
  completion.process_todo_lists_from_ai(calls.todo_lists);
  completion.process_task_completions_from_ai(calls.completions);
  try {
    completion.sync_effectively_ready_todo_tasks();
  } catch (const std::exception& e) {
    spdlog::error("Error auto-syncing effectively ready tasks: {}", e.what());
  }
  // Tests whether the signal was present, not its text: an empty message still finalises.
  if (calls.completion_message) {
    const QString result = completion.finalize_all_tasks_completed_signal(*calls.completion_message);
    spdlog::info("[atomic] ALL_TASKS_COMPLETED finalisation: {}", result);
  }
  completion.announce_completed_todo_state();
}

}  // namespace zelo::agent
