/*
 * Runs the READ_FILE calls of a reply and starts the turn that continues from their results.
 * run_read_stage normalises the calls, passes them through the validation gate, reads the files,
 * then records the results in history and read memory and schedules a follow-up. The block reason,
 * the read-only count and the carried reads live in the shared AgentState and its turn state host,
 * where the next turn's gate and prompts find them. Once the operations are done, further entry
 * points choose between verification, validation and remaining-task follow-ups, and give way when
 * a continuation is already spawned.
 */
#include "core/agent/read_tool.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <set>
#include <spdlog/spdlog.h>

#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/turn/chat_tags.h"
#include "core/turn/completion_services.h"
#include "core/agent/model_budget.h"
#include "core/turn/path_keys.h"
#include "core/agent/reply_collections.h"
#include "core/agent/turn_quality.h"
#include "core/common/py_lines.h"
#include "core/common/text_utils.h"
#include "core/turn/guarded_path_set.h"
#include "core/intent/verification_rules.h"
#include "core/logging/qstring_format.h"
#include "core/protocol/plain_value.h"
#include "core/requirements/followup_prompts.h"
#include "core/session/chat_history.h"
#include "core/session/chat_message.h"
#include "core/tracking/turn_state_host.h"
#include "core/workspace/turn_file_baseline.h"

namespace zelo::agent {
namespace {

using json = nlohmann::ordered_json;

using turn::chat_tags::kSystem;
using turn::chat_tags::kWarning;
using turn::chat_tags::kError;

// The source used when the caller supplies none. Both pointers are borrowed and must outlive it.
// Without a file manager a read answers an error; without a baseline the read goes ahead
// unrecorded.
class FileManagerReadSource final : public ReadSource {
 public:
  FileManagerReadSource(workspace::FileManager* files, workspace::TurnFileBaseline* baseline)
      : files_(files), baseline_(baseline) {}
  common::Result<QString> read_text(const QString& path) override {
    if (!files_) return common::Err(QStringLiteral("No project folder is open."));
    note_seen(path);
    return files_->read_file(path, workspace::ReadOrigin::Agent);
  }
  common::Result<workspace::FileLines> read_lines(const QString& path, int64_t first, int64_t last) override {
    if (!files_) return common::Err(QStringLiteral("No project folder is open."));
    note_seen(path);
    return files_->read_file_lines(path, first, last, workspace::ReadOrigin::Agent);
  }

 private:
  // The model is about to see the file as it is now: a later whole-file
  // write of it is judged against these bytes. Taken before the read, so
  // a change in between leaves the older bytes known (the write is then
  // refused, never let through over text the model did not see).
  void note_seen(const QString& path) {
    if (!baseline_) return;
    // A path that does not resolve inside the workspace has no file to note; the read that follows
    // deals with it.
    if (const auto full = files_->resolve_workspace_path(path)) baseline_->note_current(*full);
  }

  workspace::FileManager* files_;
  workspace::TurnFileBaseline* baseline_;
};

// "src/App.PY" gives "py" and a path without a suffix gives empty text, so the opening code fence
// of the result then carries no language.
QString extension_of(const QString& key) {
  const QString suffix = common::py_path_suffix(key);
  return common::py_lower(suffix.startsWith(QLatin1Char('.')) ? suffix.mid(1) : suffix);
}

// "path" or "path|start|end" for the loop signature.
QString loop_key(const ReadRequest& request, bool path_only) {
  if (path_only) return request.file_path;
  // An open bound is spelled out, so a whole-file read of a.py becomes "a.py|None|None" and cannot
  // equal a read with line numbers.
  const auto number = [](const std::optional<int64_t>& n) { return n ? QString::number(*n) : QStringLiteral("None"); };
  return request.file_path + QLatin1Char('|') + number(request.start_line) + QLatin1Char('|') +
         number(request.end_line);
}

// The first `limit` texts joined by ", ", and ", ..." when there are more.
QString summary_of(const QStringList& texts, int limit) {
  QString out = texts.mid(0, limit).join(QStringLiteral(", "));
  if (texts.size() > limit) out += QStringLiteral(", ...");
  return out;
}

QString entry_label(const turn::ReadRangeEntry& entry) {
  if (entry.start_line && entry.end_line)
    return QStringLiteral("%1:%2-%3").arg(entry.file_path).arg(*entry.start_line).arg(*entry.end_line);
  return entry.file_path;
}

// Stands in when the task and the repeated labels yield a blank keyword pattern.
const QString kDefaultDiscoveryPattern = QStringLiteral("theme|toggle|night-mode|day-mode");

}  // namespace

// Collaborators passed in are borrowed. For a missing source, repair or remaining-task helper a
// default is created, owned by the matching own_ member and entered in deps_, so the rest of the
// class uses deps_ without asking who owns it. The other pointers get no default here; several,
// such as files, quality and baseline, are tested for null where they are used.
ReadTool::ReadTool(ReadToolDeps deps) : deps_(std::move(deps)) {
  if (!deps_.source) {
    own_source_ = std::make_unique<FileManagerReadSource>(deps_.files, deps_.baseline);
    deps_.source = own_source_.get();
  }
  if (!deps_.repair) {
    own_repair_ = std::make_unique<turn::ValidationReadRepair>();
    deps_.repair = own_repair_.get();
  }
  if (!deps_.remaining) {
    own_remaining_ = std::make_unique<turn::RemainingTaskFollowups>();
    deps_.remaining = own_remaining_.get();
  }
}

ReadTool::~ReadTool() = default;

void ReadTool::post(const QString& text, const QString& tag) const { deps_.ui->update_chat(text + '\n', tag); }

// File contents are stored under the assistant role, notices about blocked or missing files under
// the user role; both are flagged as tool output.
void ReadTool::append_tool_output(bool from_assistant, const QString& content) const {
  // A failing history is logged and swallowed, so the reads and their follow-up still go on
  // without that entry.
  try {
    session::ChatMessage message;
    message.role = from_assistant ? session::ChatRole::Assistant : session::ChatRole::User;
    message.content = content;
    message.timestamp = session::chat_timestamp_now();
    message.is_tool_output = true;
    deps_.history->append_numbered(std::move(message));
  } catch (const std::exception& e) {
    spdlog::warn("READ_FILE history entry not appended: {}", e.what());
  }
}

bool ReadTool::unblocked_mode() const { return deps_.completion->is_orchestration_blocking_disabled(); }

turn::ValidationReadRepair& ReadTool::repair() const { return *deps_.repair; }

// The lambda holds its own copy of the prompt, so it does not depend on the caller's frame. The
// result tells whether the continuation was started.
bool ReadTool::start_followup(const QString& prompt, turn::ContinuationSource source) const {
  return deps_.followups->start_continuation_thread(
      [prompt](const turn::FollowupLaunch& launch) { launch.enter_turn(prompt); }, source);
}

int64_t ReadTool::read_cap() const {
  int64_t tokens = 0;
  // The context length is a hint: a missing callback, an exception and a value of 0 or less all
  // lead to the default token count, so a read is still capped.
  try {
    tokens = deps_.context_tokens ? deps_.context_tokens() : 0;
  } catch (const std::exception& e) {
    spdlog::debug("READ_FILE cap: context length not readable: {}", e.what());
  }
  if (tokens <= 0) tokens = default_context_tokens();
  return read_cap_chars(tokens);
}

bool ReadTool::_is_validation_read_restricted_followup() const {
  return deps_.followups->is_validation_repair_followup_active();
}

bool ReadTool::should_ignore_followup_todo_lists() {
  if (unblocked_mode()) return false;
  return _is_validation_read_restricted_followup();
}

// ---- the stage --------------------------------------------------------------

void ReadTool::run_read_stage(const ReplyCollections& reply) {
  std::vector<ReadRequest> requests;
  requests.reserve(reply.read_requests.size());
  for (const protocol::ToolParams& params : reply.read_requests) requests.push_back(normalize_read_request(params));
  // The gate comes before any disk access; from here on the calls as the model made them are used
  // just for their count.
  const GatedReads gated = _prepare_validation_followup_read_requests(requests);
  ReplyActions actions;
  actions.validation_followup_active = gated.validation_followup_active;
  // The count before the gate and the count after it travel together: 3 requested and 0 left means
  // that the gate turned away the whole set.
  actions.requested_read_count = gated.requested;
  actions.read_files = static_cast<int>(gated.requests.size());
  actions.all_files = static_cast<int>(reply.files.size());
  actions.search_replace_ops = static_cast<int>(reply.ops.size());
  actions.terminal_commands = static_cast<int>(reply.terminal_commands.size());
  // This acts only when no read passed the gate, and the block below only when one did, so the two
  // cannot both start a follow-up for the same reply.
  _handle_validation_blocked_read_followup(actions);
  if (!gated.requests.empty()) {
    const std::vector<ReadResult> results = _execute_read_requests(gated.requests);
    _integrate_read_results(results, gated.validation_followup_active);
  }
  // Runs even when no read passed, so file changes made in this turn still clear the repair read
  // state.
  _reset_validation_read_followup_progress(gated.validation_followup_active);
}

// ---- the repair read gate ----------------------------------------------------

ReadTool::GatedReads ReadTool::_prepare_validation_followup_read_requests(const std::vector<ReadRequest>& requests) {
  GatedReads out;
  out.validation_followup_active = _is_validation_read_restricted_followup();
  out.requested = static_cast<int>(requests.size());
  // Outside a repair follow-up the gate is open and the requests pass through unchanged.
  if (requests.empty() || !out.validation_followup_active) {
    out.requests = requests;
    return out;
  }
  tracking::TurnStateHost& host = deps_.state->turn_state();
  for (const ReadRequest& request : requests) {
    auto [normalised, allowed] = _prepare_followup_read_request(request);
    if (allowed) {
      out.requests.push_back(std::move(normalised));
      continue;
    }
    // The check returns just a flag, so its reason is fetched from the turn state host. A refusal
    // does not end the loop: other files of the same reply may still be read.
    if (const QString reason = host._last_validation_read_block_reason(); !reason.isEmpty()) post(reason, kWarning);
  }
  return out;
}

// Decides one read by the first rule that applies, in this order: blank path, unblocked mode, no
// repair follow-up, no pending issue, active rewrite target, system path, repair scope. Blank
// paths, rewrite targets, system paths and files outside the scope are refused; the other outcomes
// let the read run. Refusals for a rewrite target or the scope leave their reason in the host,
// where the blocked-read recovery later picks it up.
std::pair<ReadRequest, bool> ReadTool::_prepare_followup_read_request(const ReadRequest& request) {
  ReadRequest normalised = normalize_read_request(request);
  if (normalised.file_path.isEmpty()) return {normalised, false};
  tracking::TurnStateHost& host = deps_.state->turn_state();
  if (unblocked_mode()) {
    tracking::set_validation_read_block_reason(host, QString());
    return {normalised, true};
  }
  if (!_is_validation_read_restricted_followup()) return {normalised, true};
  const QString path = normalised.file_path;
  // The lowered form serves the rewrite-target and system-path checks; the scope check and the
  // messages keep the path's own spelling.
  const QString lowered = common::py_lower(path);
  // With no issue left to repair the restriction has lost its ground, so the counters are reset
  // and the read is allowed.
  if (!deps_.completion->has_pending_validation_issues()) {
    tracking::reset_validation_read_state(host);
    return {normalised, true};
  }
  // This file is to be rewritten whole, so another read of it would only delay the repair.
  if (deps_.completion->is_active_validation_rewrite_target(lowered)) {
    const QString reason = QStringLiteral("⛔ [%1] aktif single-file rewrite hedefi. ").arg(path);
    tracking::set_validation_read_block_reason(host, reason);
    _record_blocked_read_request(path, reason);
    return {normalised, false};
  }
  if (contains_sensitive_read_fragment(lowered)) {
    _record_blocked_read_request(path, host._last_validation_read_block_reason());
    return {normalised, false};
  }
  // The scope binds in the "repair" mode alone; under other mode labels a file outside the working
  // set may be read.
  if (deps_.followups->get_orchestration_mode_label() == QLatin1String("repair") &&
      !deps_.followups->is_followup_file_in_allowed_scope(path)) {
    const QString reason =
        QStringLiteral("[%1] repair working set dışında. Bu tur yalnız bounded repair cluster dosyalarını oku.").arg(path);
    tracking::set_validation_read_block_reason(host, reason);
    _record_blocked_read_request(path, reason);
    return {normalised, false};
  }
  tracking::set_validation_read_block_reason(host, QString());
  return {normalised, true};
}

void ReadTool::_handle_validation_blocked_read_followup(const ReplyActions& reply) {
  // Goes on only if reads were asked for and the gate left none: 2 requested and 1 passed returns
  // here, since that one read brings its own follow-up.
  if (!reply.validation_followup_active || reply.requested_read_count <= 0 || reply.read_files > 0) return;
  // A write, an edit or a terminal command is progress of its own, so such a reply needs no
  // recovery turn.
  if (reply.all_files > 0 || reply.search_replace_ops > 0 || reply.terminal_commands > 0) return;
  const auto [stop, message] = repair().should_stop_validation_noop_followup();
  // Ends the run of fruitless repair turns. The stop flag holds back later continuations, and the
  // input is enabled because no further turn will hand control back to the user.
  if (stop) {
    post(QStringLiteral("⛔ ") + message, kWarning);
    deps_.state->set_continuation_stop_requested(true);
    deps_.ui->enable_chat_input();
    return;
  }
  tracking::TurnStateHost& host = deps_.state->turn_state();
  tracking::increment_validation_read_block_recovery_attempts(host);
  const QString reason = host._last_validation_read_block_reason();
  const QString target = common::py_lower(common::py_strip(host._last_validation_rewrite_target()));
  QString prompt;
  // While a single-file rewrite is still active the model is told to write exactly that file.
  // Otherwise it gets the general recovery prompt for the open blockers.
  if (!target.isEmpty() && deps_.completion->is_active_validation_rewrite_target(target)) {
    prompt = repair().build_validation_single_file_rewrite_prompt(
        target, reason.isEmpty() ? QStringLiteral("READ_FILE blocked — use WRITE_FILE to rewrite the file.") : reason);
  } else {
    prompt = _build_validation_read_block_recovery_prompt(
        reason.isEmpty() ? QStringLiteral("⛔ READ_FILE artık devre dışı. Dosya içerikleri zaten görüldü; şimdi sadece "
                                          "blocker'ları düzelt.")
                         : reason);
  }
  start_followup(prompt, turn::ContinuationSource::validation_read_block_recovery);
}

QString ReadTool::_build_validation_read_block_recovery_prompt(const QString& reason) const {
  QString message = common::py_strip(reason);
  if (message.isEmpty()) message = QStringLiteral("READ_FILE blocked.");
  // With a locked target the text names that file and its blockers; without one it speaks of the
  // blocker files in general.
  const QString locked = deps_.followups->get_followup_locked_target_file();
  QStringList lines;
  lines << QStringLiteral("⛔ READ_FILE engellendi: %1").arg(message)
        << QStringLiteral("Aynı dosyayı tekrar okuma; içerik zaten chat geçmişinde mevcut.");
  if (!locked.isEmpty()) {
    lines << QStringLiteral(
                 "Şimdi yalnız '%1' dosyasındaki blocker'ları düzelt. Dosya var mı diye kontrol etme ve READ_FILE "
                 "kullanma. Referans nav/layout karşılaştırması için blocker olmayan başka sayfaları READ_FILE ile "
                 "açma; prompt'taki CANONICAL NAV REFERENCE ve SHARED LAYOUT CONTRACT LOCK bölümlerini kullan. "
                 "Mümkünse küçük SEARCH_REPLACE ile düzelt; gerekiyorsa yalnız bu TEK blocker dosyasını tam "
                 "WRITE_FILE ile yeniden yaz.")
                 .arg(locked);
    const QStringList issues = repair().get_blocking_validation_issues_for_file(locked);
    if (!issues.isEmpty()) {
      lines << QStringLiteral("Öncelikli blocker'lar:");
      // At most six issues are listed, which keeps the prompt short when a file has many.
      for (const QString& issue : issues.mid(0, 6)) lines << QStringLiteral("- ") + issue;
    }
  } else {
    lines << QStringLiteral(
        "Şimdi yalnız mevcut blocker dosyalarını düzelt; READ_FILE kullanma. Referans nav/layout karşılaştırması için "
        "blocker olmayan sayfaları tekrar açma; prompt'taki canonical referansları kullan. Gerekirse blocker olan TEK "
        "dosyada WRITE_FILE ile tam rewrite yap.");
  }
  lines << QStringLiteral("Eski TODO sırasına dönme; doğrudan blocker çözümüne geç.");
  return repair().build_validation_repair_prompt(lines.join(QLatin1Char('\n')));
}

// ---- execution ---------------------------------------------------------------

void ReadTool::_record_blocked_read_request(const QString& path, const QString& reason) {
  const QString p = path.isEmpty() ? QStringLiteral("?") : path;
  const QString m = reason.isEmpty() ? QStringLiteral("READ_FILE blocked.") : reason;
  if (deps_.quality) deps_.quality->_bump_turn_quality_metric(QualityMetric::system_blocked_progress);
  post(QStringLiteral("⛔ READ_FILE engellendi: %1 — %2").arg(p, m), kWarning);
  append_tool_output(false, QStringLiteral("[SYSTEM TOOL FAILURE] READ_FILE for '%1' was BLOCKED. The file was NOT "
                                           "read. Do NOT claim you read it. Reason: %2")
                                .arg(p, m));
}

// The pair has three meanings: a path and no refusal means found, no path and a refusal means not
// allowed, and both empty means that the file does not exist. Callers must test the refusal first,
// since the path is empty in both failing cases.
std::pair<QString, QString> ReadTool::locate(const ReadRequest& request) const {
  workspace::FileManager* files = deps_.files;
  // Answered as a refusal and not as missing, so the key is not entered among the failed reads
  // just because no project was open.
  if (!files || !files->root_path()) {
    return {{}, QStringLiteral("No project folder is open; READ_FILE reads only inside the open project.")};
  }
  // The path as the model wrote it, when it names an existing entry inside
  // the project (links resolved).
  const QString written = common::py_strip(request.requested_file_path);
  // The spelling the model used is tried first, so it wins where another entry differs from it in
  // case alone.
  if (const std::optional<QString> exact = files->resolve_workspace_path(written); exact && QFileInfo::exists(*exact))
    return {*exact, {}};
  // Else its key ("/index.html" names the project's index.html), matched
  // without regard to case (one match only).
  const std::optional<QString> by_key = files->resolve_workspace_path(request.file_path);
  if (!by_key) return {{}, QStringLiteral("The path leads outside the project folder.")};
  if (QFileInfo::exists(*by_key)) return {*by_key, {}};
  // Reached when the path lies inside the project but no entry has that exact spelling.
  if (const std::optional<QString> found = files->resolve_case_insensitive(request.file_path)) return {*found, {}};
  // Both empty: the caller treats the file as missing.
  return {};
}

std::vector<ReadResult> ReadTool::_execute_read_requests(const std::vector<ReadRequest>& requests) {
  std::vector<ReadResult> results;
  for (const ReadRequest& raw : requests) {
    ReadRequest request = normalize_read_request(raw);
    // Kept before the resolved key replaces file_path further down. locate tries this spelling
    // first, and the alias memory later links it to the key.
    request.requested_file_path = request.file_path;
    if (contains_sensitive_read_fragment(request.file_path)) {
      _record_blocked_read_request(request.file_path, QString());
      continue;
    }
    const auto [key, block] = deps_.keys->_resolve_operation_file_path(request.file_path, QStringLiteral("READ_FILE"));
    if (!block.isEmpty()) {
      _record_blocked_read_request(request.file_path, block);
      continue;
    }
    if (key.isEmpty()) continue;
    request.file_path = key;
    // A key already known to be missing is answered without touching the disk or posting another
    // error. The result still goes back, so the reply counts as a reading reply.
    if (deps_.failed_reads->contains(key)) {
      spdlog::info("[READ_FILE] Skipping {} - already known to not exist", key);
      results.push_back({request, QString(), QStringLiteral("[SKIPPED: File does not exist] ") + key, {}, {}, 0});
      continue;
    }
    const auto [target, refusal] = locate(request);
    if (!refusal.isEmpty()) {
      _record_blocked_read_request(request.requested_file_path, refusal);
      continue;
    }
    // Remembers the key, so a repeated request takes the skip branch above. A result is returned
    // as well, because the follow-up prompt names missing files.
    const auto missing = [&] {
      deps_.failed_reads->add(key);
      results.push_back({request, QString(), QStringLiteral("[FILE_NOT_FOUND] ") + key, {}, {}, 0});
      post(QStringLiteral("❌ File not found: ") + key, kError);
      append_tool_output(false, QStringLiteral("[SYSTEM]: File '%1' does not exist.").arg(key));
    };
    if (target.isEmpty()) {
      missing();
      continue;
    }
    // A read that failed: missing only when the path no longer exists (it
    // went away since), else refused with the gateway's reason.
    const auto refused = [&](const QString& error) {
      if (!QFileInfo::exists(target)) {
        missing();
      } else {
        _record_blocked_read_request(request.requested_file_path, error);
      }
    };
    ReadResult result{request, extension_of(key), QString(), {}, {}, 0};
    // The start decides between a line read and a whole read, so an end without a start reads the
    // whole file. Normalising has already given a start its end (40 becomes 40 to 159), which
    // makes value_or a mere fallback.
    if (request.start_line) {
      const auto lines = deps_.source->read_lines(target, *request.start_line,
                                                  request.end_line.value_or(*request.start_line));
      if (!lines) {
        refused(lines.error());
        continue;
      }
      result.total_lines = lines->total_lines;
      // An empty file has no lines to report, so the actual bounds stay unset and the result
      // record shows no line header.
      if (lines->total_lines > 0) {
        result.text = lines->text;
        result.actual_start = lines->first_line;
        result.actual_end = lines->last_line;
      }
    } else {
      const auto text = deps_.source->read_text(target);
      if (!text) {
        refused(text.error());
        continue;
      }
      result.text = *text;
      // Counted before the cut below, so a shortened file still reports its full number of lines.
      result.total_lines = common::py_line_count(*text);
    }
    // The cap applies to the text that was picked, whether whole or a range. A cut leaves the line
    // bounds as they are, so they describe the range read and not the part kept.
    result.text = cut_read_text(result.text, read_cap());
    // Counted for reads that gave text or an empty file; skipped, missing and refused ones have
    // left the loop before this point.
    if (deps_.quality) deps_.quality->_bump_turn_quality_metric(QualityMetric::read_operations);
    // Unblocked mode leaves these progress notes out of the chat; errors and refusals are still
    // posted.
    if (!unblocked_mode()) {
      if (result.actual_start && result.actual_end) {
        post(QStringLiteral("📖 Read: %1 (lines %2-%3/%4)")
                 .arg(key)
                 .arg(*result.actual_start)
                 .arg(*result.actual_end)
                 .arg(result.total_lines),
             kSystem);
      } else {
        post(QStringLiteral("📖 Read: ") + format_read_request_label(request), kSystem);
      }
    }
    results.push_back(std::move(result));
  }
  return results;
}

// ---- integration --------------------------------------------------------------

void ReadTool::_integrate_read_results(const std::vector<ReadResult>& results, bool validation_followup_active) {
  turn::AgentState& state = *deps_.state;
  tracking::TurnStateHost& host = state.turn_state();
  if (validation_followup_active) {
    // A change to a file means the repair is moving, so the read state starts afresh. Without one,
    // a turn that gave results counts as read-only.
    if (state.gap4_actual_changes() > 0) {
      tracking::reset_validation_read_state(host);
    } else if (!results.empty()) {
      tracking::increment_validation_read_only_turns(host);
    }
  }
  // Without a result there is nothing to remember, so neither the loop check nor a follow-up takes
  // place.
  if (results.empty()) return;

  turn::ReadMemory& memory = state.read_memory();
  const int turn = state.orchestration_turn_index();
  std::vector<turn::ReadRangeEntry> entries;
  for (const ReadResult& result : results) {
    const QString key = result.request.file_path;
    // A line count of 0 stands for unknown here, since missing and skipped files carry it too.
    const std::optional<turn::ReadRangeEntry> entry =
        turn::normalize_read_memory_entry(key, result.actual_start, result.actual_end,
                                    result.total_lines > 0 ? std::optional<int64_t>(result.total_lines) : std::nullopt);
    if (!key.isEmpty()) {
      memory.add_read_file(key);
      memory.remember_read(key, entry, turn);
      // Links the spelling the model used to the resolved key for later calls.
      deps_.keys->_remember_exact_path_alias(result.request.requested_file_path, key);
    }
    append_tool_output(true, read_result_content(result));
    if (entry) entries.push_back(*entry);
  }

  // In a repair follow-up a different line range does not make a new read: a.py 1-50 and then a.py
  // 51-100 give the same signature. Elsewhere the bounds are part of it.
  const bool path_only = _is_validation_read_restricted_followup();
  turn::ReadLoopSignature signature;
  // The change generation belongs to the signature, so reading the same file again after an edit
  // is not taken for a repeat.
  signature.generation = host._file_change_generation();
  for (const ReadResult& result : results) signature.keys.insert(loop_key(normalize_read_request(result.request), path_only));
  // A loop ends here, before any carried state is written. The ordinary follow-up would invite the
  // same reads once more.
  if (memory.record_reading_reply(entries, signature)) {
    // A system follow-up outside the repair gets one push towards finding the right file. In the
    // other cases the automatic continuation stops and the user gets the input back.
    if (deps_.followups->is_system_followup_active() && !_is_validation_read_restricted_followup()) {
      post(QStringLiteral("[System] READ_FILE loop detected. Switching to focused recovery mode instead of re-reading "
                          "the same files."),
           kSystem);
      QStringList labels;
      for (const ReadResult& result : results) labels << format_read_request_label(result.request);
      _schedule_read_loop_file_discovery_followup(labels);
    } else {
      post(QStringLiteral("[System] READ_FILE loop detected. Same files read 6 times without intervening edits. "
                          "Stopping auto-continuation."),
           kSystem);
      deps_.ui->enable_chat_input();
    }
    return;
  }

  // Both carried lists are stored before the follow-up is started, so the turn it launches finds
  // them in place.
  _set_followup_carried_read_ranges(entries);
  QStringList carried;
  for (const ReadResult& result : results) {
    // A missing file has no content to carry, so it is left out.
    if (!result.is_missing()) carried << result.request.file_path;
  }
  _set_followup_carried_read_files(carried);
  const QString prompt = _build_post_read_followup_prompt(results);
  // False means that a continuation is already on its way. This prompt is then dropped, which is
  // normal and is merely logged.
  if (!start_followup(prompt, turn::ContinuationSource::read_file_followup)) {
    spdlog::info("Continuation already scheduled, skipping {}", "read_file_followup");
  }
}

void ReadTool::_set_followup_carried_read_files(const QStringList& paths) {
  // The set removes repeats and sorts: two ranges of a.py carry the file once. The new list
  // replaces the earlier one instead of adding to it.
  std::set<QString> keys;
  for (const QString& path : paths) {
    if (const QString key = turn::PathKeys::_normalize_raw_request_file_key(path); !key.isEmpty()) keys.insert(key);
  }
  tracking::update_followup_state(deps_.state->turn_state(), [&](tracking::FollowupState& s) {
    s.carried_read_files = QStringList(keys.begin(), keys.end());
  });
}

void ReadTool::_set_followup_carried_read_ranges(const std::vector<turn::ReadRangeEntry>& entries) {
  std::vector<json> records;
  std::vector<turn::ReadRangeEntry> kept;
  for (const turn::ReadRangeEntry& raw : entries) {
    auto entry = turn::normalize_read_memory_entry(raw.file_path, raw.start_line, raw.end_line, raw.total_lines);
    if (!entry) continue;
    // The same file with the same lines is carried once, in the order first seen: a.py 1-50 listed
    // twice gives one record. The scan is quadratic, which is fine for the few reads of one reply.
    const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const turn::ReadRangeEntry& k) {
      return k.file_path == entry->file_path && k.same_lines(*entry);
    });
    if (duplicate) continue;
    kept.push_back(*entry);
    records.push_back(entry->to_json());
  }
  // The records replace the earlier list even when empty, so no range of a former reply lingers.
  tracking::update_followup_state(deps_.state->turn_state(),
                                  [&](tracking::FollowupState& s) { s.carried_read_ranges = std::move(records); });
}

// ---- the post-read prompt ----------------------------------------------------------

QString ReadTool::_build_post_read_followup_prompt(const std::vector<ReadResult>& results) {
  // Picks one prompt by priority: unblocked mode, validation repair, missing file, repeated read,
  // completed read, and last a plain continue. The first that applies wins, so a reply with both a
  // missing and a repeated file is told about the missing one.
  bool repair_flag = _is_validation_read_restricted_followup();
  // The repair may have been completed in the meantime; the reply is then treated as an ordinary
  // one and the read state is cleared.
  if (repair_flag && !deps_.completion->has_pending_validation_issues()) {
    repair_flag = false;
    tracking::reset_validation_read_state(deps_.state->turn_state());
  }
  QStringList labels;
  QStringList missing;
  std::vector<turn::ReadRangeEntry> entries;
  for (const ReadResult& result : results) {
    labels << format_read_request_label(result.request, result.actual_start, result.actual_end);
    if (result.is_missing()) missing << result.request.file_path;
    if (auto entry = turn::normalize_read_memory_entry(result.request.file_path, result.actual_start, result.actual_end,
                                                 result.total_lines > 0 ? std::optional<int64_t>(result.total_lines)
                                                                        : std::nullopt)) {
      entries.push_back(*entry);
    }
  }
  const QString read_summary = labels.join(QStringLiteral(", "));
  FollowupController& followups = *deps_.followups;

  if (unblocked_mode()) {
    if (!missing.isEmpty()) {
      // Only the first missing file is named, which gives the model one clear next step.
      return followups.build_task_followup_prompt(
          requirements::FOLLOWUP_FILE_NOT_FOUND_NAMED.toString() + QLatin1Char(' ') + missing.front(),
          QStringLiteral("'%1' bulunamadı. Gerekliyse oluştur, değilse mevcut durumdan devam et.").arg(missing.front()));
    }
    if (!labels.isEmpty()) {
      return followups.build_task_followup_prompt(
          requirements::FOLLOWUP_FILE_READ_COMPLETED.toString(),
          QStringLiteral("Okunan dosyalar: %1. Mevcut bağlamdan devam et.").arg(read_summary));
    }
    return followups.build_task_followup_prompt(requirements::FOLLOWUP_CONTINUE.toString(),
                                                QStringLiteral("Mevcut durumdan devam et."));
  }

  // Entries of this reply that the three reading replies before it already
  // covered (the newest remembered reply is this one).
  std::vector<std::vector<turn::ReadRangeEntry>> recent = deps_.state->read_memory().recent_read_ranges();
  // This relies on the current reply having been recorded in read memory beforehand; otherwise the
  // entry dropped here would be a real earlier reply. With five remembered, removing the current
  // one leaves four, and the next line keeps the last three of them.
  if (!recent.empty()) recent.pop_back();
  if (recent.size() > 3) recent.erase(recent.begin(), recent.end() - 3);
  QStringList repeated;
  for (const turn::ReadRangeEntry& entry : entries) {
    bool seen = false;
    for (const auto& reply : recent) {
      seen = std::any_of(reply.begin(), reply.end(), [&](const turn::ReadRangeEntry& earlier) {
        return ranges_meaningfully_overlap(entry, earlier);
      });
      // Without this break an older overlap would be overwritten by the answer for the next reply.
      if (seen) break;
    }
    // Two entries with the same label are named once in the guidance.
    if (seen && !repeated.contains(entry_label(entry))) repeated << entry_label(entry);
  }

  if (repair_flag) {
    QString guidance;
    if (!missing.isEmpty()) {
      guidance = QStringLiteral(
                     "⛔ '%1' diskte yok. Aynı READ_FILE çağrısını tekrar etme. Blocker çözümü bu dosyayı "
                     "gerektiriyorsa gerekli dosyayı WRITE_FILE ile oluştur; aksi halde mevcut dosyalardaki "
                     "blocker'ları düzelt.")
                     .arg(missing.front());
    } else if (!labels.isEmpty()) {
      // With a locked target the text also warns against opening that file again; without one the
      // extra sentence is empty.
      const QString locked = followups.get_followup_locked_target_file();
      const QString target_guidance =
          locked.isEmpty()
              ? QString()
              : QStringLiteral(
                    " Özellikle '%1' için tekrar READ_FILE kullanma; içerik zaten görüldü. Başka referans dosyaları da "
                    "READ_FILE ile açma; navigation/layout karşılaştırması için prompt'taki CANONICAL NAV REFERENCE ve "
                    "SHARED LAYOUT CONTRACT LOCK bölümlerini kullan. Şimdi doğrudan blocker düzeltmesine geç.")
                    .arg(locked);
      guidance = QStringLiteral(
                     "Az önce şu dosya(lar) okundu: %1. İçerik zaten chat geçmişinde mevcut. Şimdi sadece blocker'ları "
                     "düzelt; eski TODO sırasına geri dönme.%2")
                     .arg(read_summary, target_guidance);
    } else {
      guidance = QStringLiteral("Sadece blocker'ları düzelt; yeni görev başlatma ve eski TODO sırasına dönme.");
    }
    return repair().build_validation_repair_prompt(guidance);
  }

  if (!missing.isEmpty()) {
    return followups.build_task_followup_prompt(
        requirements::FOLLOWUP_FILE_NOT_FOUND_NAMED.toString() + QLatin1Char(' ') + missing.front(),
        QStringLiteral("⛔ '%1' diskte yok. Bu dosya için READ_FILE TEKRAR KULLANMA. Eğer sıradaki görev bu dosyaysa "
                       "ŞİMDİ WRITE_FILE ile oluştur.")
            .arg(missing.front()));
  }
  // Reached when all files exist but at least one range was seen lately. The text steers the model
  // towards editing with what the history already shows, and names at most three of the reads.
  if (!repeated.isEmpty()) {
    const QStringList guidance = {
        QStringLiteral("RE-READ RECOVERY MODE:"),
        QStringLiteral("- '%1' already appeared in recent READ_FILE turns with the same or a heavily overlapping line "
                       "range.")
            .arg(summary_of(repeated, 3)),
        QStringLiteral("- Do NOT READ_FILE the same file again unless you first identify a precise missing line range "
                       "that is not already visible in chat history."),
        QStringLiteral("- Use the content already shown in chat history; do not restate the same theme/header analysis "
                       "again."),
        QStringLiteral("- Prefer SEARCH_REPLACE or WRITE_FILE directly on the best target file already visible in chat "
                       "history."),
        QStringLiteral("- Use one workspace discovery TERMINAL call only as a fallback if the current context is still "
                       "genuinely insufficient."),
    };
    return followups.build_task_followup_prompt(requirements::FOLLOWUP_REPEATED_FILE_READ.toString(),
                                                guidance.join(QLatin1Char('\n')));
  }
  if (!labels.isEmpty()) {
    return followups.build_task_followup_prompt(
        requirements::FOLLOWUP_FILE_READ_COMPLETED.toString(),
        QStringLiteral("Az önce şu dosya(lar) okundu: %1. İçerik zaten chat geçmişinde mevcut. Gereksiz READ_FILE "
                       "tekrarlama; sıradaki görevi uygula.")
            .arg(read_summary));
  }
  // There is one label per result, so only an empty result list leads here.
  return followups.build_task_followup_prompt(requirements::FOLLOWUP_CONTINUE.toString(),
                                              QStringLiteral("Sıradaki göreve doğrudan ilerle."));
}

// ---- the read-loop discovery follow-up ------------------------------------------------

QString ReadTool::_build_read_loop_file_discovery_prompt(const QStringList& labels) const {
  // Blank labels are dropped. If none remains the prompt speaks of guessed files in general,
  // otherwise it names up to four.
  QStringList named;
  for (const QString& label : labels) {
    if (!common::py_strip(label).isEmpty()) named << label;
  }
  const QString repeated_reads = named.isEmpty() ? QStringLiteral("same guessed files") : summary_of(named, 4);
  QString task;
  // The task text only sharpens the keywords. If it cannot be read it stays empty, and the pattern
  // is built from the labels alone.
  try {
    if (const auto next = deps_.completion->get_next_incomplete_task_info()) task = next->content;
  } catch (const std::exception& e) {
    spdlog::debug("Read-loop discovery: next task not readable: {}", e.what());
  }
  QString pattern = deps_.keys->build_discovery_keyword_pattern(task, labels);
  if (common::py_strip(pattern).isEmpty()) pattern = kDefaultDiscoveryPattern;
  // The example command has to suit the shell the model will use: PowerShell cmdlets on Windows,
  // grep elsewhere.
  const bool windows = deps_.platform == config::HostPlatform::windows;
  QStringList lines = {
      QStringLiteral("READ LOOP RECOVERY MODE:"),
      QStringLiteral("- Repeated READ_FILE loop detected on: ") + repeated_reads,
      QStringLiteral("- The real target may already be in chat history or in a different nearby file. Do NOT guess "
                     "common filenames again."),
      QStringLiteral("- Do NOT READ_FILE the repeated file(s) again before you either edit directly or choose a "
                     "clearly different file/range."),
      QStringLiteral("- Prefer direct SEARCH_REPLACE or WRITE_FILE on the best known target file now."),
      QStringLiteral("- Use one workspace discovery TERMINAL call only as a fallback when the current context is still "
                     "genuinely insufficient."),
      QStringLiteral("- Include likely source languages from the workspace in the discovery glob; if the project "
                     "contains Python or desktop UI code, include *.py instead of assuming the bug is in web files."),
      QStringLiteral("- Learn the discovery keywords directly from the current task and original request; prefer exact "
                     "literals over generic guesses."),
  };
  if (windows) {
    lines << QStringLiteral("- Suggested Select-String pattern for this task: \"%1\"").arg(pattern)
          << QStringLiteral("- Example command shape: Get-ChildItem -Recurse -File -Include "
                            "*.py,*.php,*.js,*.ts,*.tsx,*.css,*.html | Select-String -Pattern \"%1\" -ErrorAction "
                            "SilentlyContinue | Select-Object -First 20")
                 .arg(pattern);
  } else {
    // The Linux terminal instructions forbid Get-ChildItem and Select-String.
    lines << QStringLiteral("- Suggested grep pattern for this task: \"%1\"").arg(pattern)
          << QStringLiteral("- Example command shape: grep -rnE --include=\"*.py\" --include=\"*.php\" "
                            "--include=\"*.js\" --include=\"*.ts\" --include=\"*.tsx\" --include=\"*.css\" "
                            "--include=\"*.html\" \"%1\" . 2>/dev/null | head -n 20")
                 .arg(pattern);
  }
  lines << QStringLiteral("- If you use discovery, READ_FILE only the best matching file and stop re-reading the same "
                          "old ranges.");
  return deps_.followups->build_task_followup_prompt(requirements::FOLLOWUP_CONTINUE.toString(),
                                                     lines.join(QLatin1Char('\n')));
}

bool ReadTool::_schedule_read_loop_file_discovery_followup(const QStringList& labels) {
  // Checked before the chat message is posted, so the user is not told of a recovery that will not
  // be scheduled.
  if (unblocked_mode() || deps_.state->continuation_spawned()) return false;
  const QString prompt = _build_read_loop_file_discovery_prompt(labels);
  post(QStringLiteral("🔎 System followup recovery scheduled after READ_FILE loop."), kSystem);
  // The lambda runs later and captures these pointers instead of this, so it does not rely on the
  // ReadTool. The state and the follow-up controller must still be alive by then.
  turn::AgentState* state = deps_.state;
  FollowupController* followups = deps_.followups;
  return followups->start_delayed_continuation(
      [prompt, state, followups](const turn::FollowupLaunch& launch) {
        try {
          // Asked when the launch happens, not when it is scheduled, because a stop may be
          // requested during the delay.
          if (state->continuation_stop_requested()) {
            spdlog::info("Read-loop discovery followup cancelled - explicit stop requested");
            return;
          }
          // The lock would tie the new turn to the old target, while discovery has to be free to
          // choose another file.
          followups->clear_followup_locked_target_file();
          launch.enter_turn(prompt);
        } catch (const std::exception& e) {
          spdlog::error("Read-loop discovery followup error: {}", e.what());
        }
      },
      turn::ContinuationSource::read_loop_discovery, 1000);
}

// ---- after the reads ------------------------------------------------------------------

void ReadTool::_reset_validation_read_followup_progress(bool validation_followup_active) {
  if (!validation_followup_active) return;
  const int changes = deps_.state->gap4_actual_changes();
  if (changes <= 0) return;
  // Credit for progress is 3 per changed file action: 2 changes pass 6.
  deps_.state->lower_consecutive_followups(3 * changes);
  tracking::reset_validation_read_state(deps_.state->turn_state());
}

void ReadTool::handle_verification_driven_followup(const QString& reply_text) {
  turn::AgentState& state = *deps_.state;
  if (state.continuation_spawned()) return;
  json intent;
  intent::VerificationStatus status = intent::VerificationStatus::NONE;
  int64_t verification_generation = 0;
  int64_t change_generation = 0;
  // The values are gathered together, so if one cannot be read no decision is taken on a partial
  // picture.
  try {
    const tracking::TurnStateHost& host = state.turn_state();
    intent = state.last_detected_intent();
    status = intent::verification_status_from_text(host._last_verification_status());
    verification_generation = host._last_verification_generation();
    change_generation = host._file_change_generation();
  } catch (const std::exception& e) {
    spdlog::info("Verification-driven followup skipped: {}", e.what());
    return;
  }
  // The copy takes the repair addition while intent keeps the value read above; the
  // passed-verification check at the end uses that unextended one.
  json extended = intent;
  // After a failed verification the intent must allow fixing, so debug_fix is added unless it is
  // there already, ignoring case and surrounding blanks. A list holding "testing" becomes
  // "testing", "debug_fix". The other fields of the intent stay as they were, and an intent that
  // is not an object is left alone.
  if (status == intent::VerificationStatus::FAILED && extended.is_object()) {
    const QStringList secondary = protocol::plain_text_list(protocol::plain_get(extended, "secondary_intents"));
    const bool has_debug_fix = std::any_of(secondary.begin(), secondary.end(), [](const QString& s) {
      return common::py_lower(common::py_strip(s)) == QLatin1String("debug_fix");
    });
    if (!has_debug_fix) {
      json list = json::array();
      for (const QString& s : secondary) list.push_back(protocol::json_text(s));
      list.push_back("debug_fix");
      extended["secondary_intents"] = std::move(list);
      // Stored back into the state, so later readers of the intent see the added permission too.
      state.set_last_detected_intent(extended);
      spdlog::info("Verification failed: debug_fix added to the intent's secondary intents");
    }
  }
  // Judged on the extended intent, so a debug_fix added just now already counts. Both generations
  // are passed so that the verification can be weighed against the latest file change.
  if (intent::should_auto_trigger_repair_followup(extended, status, static_cast<int>(verification_generation),
                                                  static_cast<int>(change_generation))) {
    repair().schedule_verification_failed_repair_followup(reply_text);
    state.try_claim_continuation_slot();
    return;
  }
  if (intent::should_block_continuation_on_passed_verification(intent, status,
                                                               static_cast<int>(verification_generation),
                                                               static_cast<int>(change_generation))) {
    // Claims the slot without launching a turn, which is how a passed verification holds back
    // further continuation.
    state.try_claim_continuation_slot();
  }
}

void ReadTool::run_post_operation_followup_schedulers(const QString& reply_text) {
  // Validation repair goes before remaining tasks. The flag is read again for the second call
  // because the first may have spawned a continuation, and a reply should start no more than one.
  if (!deps_.state->continuation_spawned()) deps_.repair->schedule_validation_repair_followup(reply_text);
  if (!deps_.state->continuation_spawned()) deps_.remaining->schedule_remaining_task_followup(reply_text);
}

void ReadTool::note_read_backed_search_replace_support(const QString& path, const QString& strategy) {
  // Other strategies are ignored: only an exact or stripped match shows that the edit was built on
  // text the model had really seen.
  if (strategy != QLatin1String("exact_replace") && strategy != QLatin1String("strip_replace")) return;
  const QString key = turn::PathKeys::_normalize_raw_request_file_key(path);
  if (key.isEmpty()) return;
  turn::ReadMemory& memory = deps_.state->read_memory();
  // The file must also have been read recently, counted from the current turn; a match without
  // such a read is not recorded as backed by one.
  if (!memory.has_recent_read_context_for_file(key, deps_.state->orchestration_turn_index())) return;
  memory.add_read_backed_search_replace_file(key);
  deps_.keys->_remember_exact_path_alias(path, key);
}

}  // namespace zelo::agent
