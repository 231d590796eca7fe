/*
 * Turns the text of one reply into sorted work for the executor. _prepare_atomic_xml_calls has to
 * come first, as take_calls walks the calls it found; the other take_ methods search the reply
 * text themselves. The caller passes the policy in, so one pass judges its calls by the same
 * intent. What passes goes into the shared ReplyCollections, while refusals are also noted in the
 * turn state, where they outlast the pass.
 */
#include "core/agent/tool_intake.h"

#include <spdlog/spdlog.h>

#include "core/turn/chat_tags.h"
#include "core/logging/qstring_format.h"

#include <QRegularExpression>
#include <set>

#include "core/turn/agent_state.h"
#include "core/turn/closing_line.h"
#include "core/turn/agent_ui_port.h"
#include "core/turn/completion_services.h"
#include "core/agent/followup_controller.h"
#include "core/agent/terminal_tool_steps.h"
#include "core/agent/turn_quality.h"
#include "core/common/masked_cut.h"
#include "core/common/name_table.h"
#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/config/settings_access.h"
#include "core/protocol/completion_signals.h"
#include "core/session/chat_history.h"

namespace zelo::agent {

namespace {

using turn::chat_tags::kSystem;
using turn::chat_tags::kWarning;
using turn::chat_tags::kError;

// Openings and closings are counted apart, and their difference tells how many calls were left
// open. An opening counts only with its name attribute, so a bare <call> in prose is not taken for
// one.
const QRegularExpression& call_opening_re() {
  static const QRegularExpression re =
      common::make_regex(QStringLiteral(R"(<(?:call|invoke)\s+name=)"), common::RegexFlag::IgnoreCase);
  return re;
}
const QRegularExpression& call_closing_re() {
  static const QRegularExpression re =
      common::make_regex(QStringLiteral(R"(</(?:call|invoke)>)"), common::RegexFlag::IgnoreCase);
  return re;
}

int count_matches(const QRegularExpression& re, const QString& text) {
  return static_cast<int>(common::re_find_all(re, text, u"the reply").matches.size());
}

}  // namespace

ToolIntake::ToolIntake(ExecutorServices services, TruncatedPlaceholderSalvage salvage)
    : s_(services),
      salvage_(std::move(salvage)),
      gate_(services.state, services.ui, services.completion, services.quality) {}

void ToolIntake::post(const QString& text, const QString& tag) const { s_.ui->update_chat(text, tag); }

// Nothing here changes the reply or stops it from being carried out. A standard exception from a
// setting or a search is logged and dropped, so a failed check does not cost the turn its tool
// calls.
void ToolIntake::_check_response_limits(const QString& reply) {
  try {
    if (config::get_setting_bool("disable_response_limit_checks", false)) return;
    static const QRegularExpression tool_calls = common::make_regex(
        QStringLiteral(R"(<(?:call|invoke)\b|<\s*TERMINAL\s*>|\[TERMINAL_RESULT\])"), common::RegexFlag::IgnoreCase);
    const bool has_calls = common::re_search(tool_calls, reply, 0, u"the reply").hasMatch();
    const int threshold = s_.completion->get_smart_cutoff_threshold();
    const qsizetype length = common::cp_length(reply);
    if (config::get_setting_bool("warn_long_responses", true) && length > threshold && !has_calls) {
      post(QStringLiteral("⚠️ Warning: Response is very long (%1 chars). AI should keep responses under %2 characters.\n")
               .arg(length)
               .arg(threshold),
           kWarning);
    }
    static const QRegularExpression todo_tag =
        common::make_regex(QStringLiteral("<TODO_LIST>"), common::RegexFlag::IgnoreCase);
    const int todo_count = count_matches(todo_tag, reply);
    if (todo_count > 1) {
      post(QStringLiteral("⚠️ Warning: Found %1 TODO_LIST tags. AI should create TODO_LIST only in FIRST response.\n")
               .arg(todo_count),
           kWarning);
    }
    // Without a follow-up controller the ordinary limit holds. The limit itself is still allowed:
    // 10 operations pass and 11 warn, or 6 and 7 during a validation repair.
    const bool repair = s_.followups && s_.followups->is_validation_repair_followup_active();
    const int limit = repair ? 6 : 10;
    const int operations = count_matches(call_opening_re(), reply);
    if (operations > limit) {
      post(repair ? QStringLiteral("⚠️ Warning: Too many operations (%1). Validation repair sırasında tek dosyaya "
                                   "odaklan ve en fazla %2 işlem yap.\n")
                        .arg(operations)
                        .arg(limit)
                  : QStringLiteral("⚠️ Warning: Too many operations (%1). AI should focus on completing tasks.\n")
                        .arg(operations),
           kWarning);
    }
  } catch (const std::exception& e) {
    spdlog::error("Error checking response limits: {}", e.what());
  }
}

// With three openings and two closings, `missing` is 1. More closings than openings give 0, not a
// negative count, and the reply is then returned untouched.
PreparedCalls ToolIntake::_prepare_atomic_xml_calls(const QString& reply, bool truncated) {
  PreparedCalls out;
  out.reply = reply;
  out.calls = protocol::find_tool_calls(reply);
  const int openings = count_matches(call_opening_re(), reply);
  const int closings = count_matches(call_closing_re(), reply);
  out.missing = std::max(0, openings - closings);
  if (out.missing == 0) return out;
  // A cut reply is not closed by hand: its last call may hold half a file, and an added tag would
  // make that half look complete. The calls already found are kept, and the optional salvage hook
  // may recover replacements from the rest.
  if (truncated) {
    post(QStringLiteral("[System] Truncated: %1 incomplete tool call(s) skipped, %2 complete call(s) will execute.\n")
             .arg(out.missing)
             .arg(out.calls.size()),
         kSystem);
    if (salvage_) out.salvaged = salvage_(reply, out.calls);
    return out;
  }
  // Every missing tag is added at the very end, after trailing white space is removed. The calls
  // must then be searched for again, because the first search ran on the text without these tags.
  out.reply = common::py_rstrip(reply) + QStringLiteral("</call>").repeated(out.missing);
  post(QStringLiteral("[System] Auto-completed %1 incomplete XML tag(s).\n").arg(out.missing), kSystem);
  out.calls = protocol::find_tool_calls(out.reply);
  return out;
}

intent::IntentPolicy ToolIntake::_get_current_intent_policy() const { return gate_.current_policy(); }

// "<html><body>Hi" in a .html file counts as cut; the same text with </body> added does not, even
// without </html>. A fragment that never opens <html> passes, as does any other file type.
bool ToolIntake::is_truncated_html_page(const QString& path, const QString& content) {
  const QString lower_path = common::py_lower(path);
  if (!lower_path.endsWith(QLatin1String(".html")) && !lower_path.endsWith(QLatin1String(".htm"))) return false;
  return content.contains(QLatin1String("<html"), Qt::CaseInsensitive) &&
         !content.contains(QLatin1String("</html>"), Qt::CaseInsensitive) &&
         !content.contains(QLatin1String("</body>"), Qt::CaseInsensitive);
}

bool ToolIntake::_block_tool_by_intent(const intent::IntentPolicy& policy, const QString& tool, const QString& detail,
                                       const QString& command) {
  return gate_.block(policy, tool, detail, command);
}

bool ToolIntake::todo_list_allowed() {
  const auto items = s_.completion->active_todo_items();
  if (!items || items->empty() || s_.completion->is_orchestration_blocking_disabled()) return true;
  for (const tracking::TodoItem& item : *items) {
    if (!item.completed) return true;
  }
  post(QStringLiteral("⚠️ All tasks already completed. AI should not create new TODO_LIST.\n"), kWarning);
  return false;
}

// A call that lacks a required parameter, or names a tool without a branch here, is passed over
// without a notice. In the branches that ask the intent gate, it comes before the tool's own
// guards, and only its refusals are added to out.refusals.
void ToolIntake::take_calls(const PreparedCalls& prepared, const intent::IntentPolicy& policy, ReplyCollections& out) {
  const QString intent_name = common::name_of(policy.intent);
  // Counts refusals within this pass only, unlike consecutive_intent_blocked_terminal, which lives
  // in the reply state.
  int terminal_refusals = 0;
  for (const protocol::RawToolCall& raw : prepared.calls) {
    const protocol::ParsedToolCall call = protocol::read_tool_call(raw.name, raw.body);
    const protocol::ToolParams& p = call.params;
    const QString& tool = call.tool_name;
    if (tool == protocol::tools::WRITE_FILE) {
      // Tests presence, not length: an empty `content` gets past this line.
      if (!p.contains("file_path") || !p.contains("content")) continue;
      const QString path = p.value("file_path");
      const QString content = p.value("content");
      if (_block_tool_by_intent(policy, tool, path)) {
        out.refusals.push_back({tool, path});
        continue;
      }
      // Both guards must run before files.put, since what is put there is taken as accepted for
      // writing. A page they stop is reported in the chat but not listed as a refusal.
      if (is_truncated_html_page(path, content)) {
        post(QStringLiteral("⚠️ Truncated HTML detected for %1 — write skipped to prevent corruption.\n").arg(path),
             kWarning);
        continue;
      }
      if (const QString reason = s_.completion->should_block_partial_web_recovery(path, content); !reason.isEmpty()) {
        post(QStringLiteral("⚠️ %1: %2.\n").arg(path, reason), kWarning);
        continue;
      }
      out.files.put(path, content);
    } else if (tool == protocol::tools::SEARCH_REPLACE) {
      // An empty `replace` is accepted, which is how a call deletes the text it searched for.
      if (!p.contains("file_path") || !p.contains("search") || !p.contains("replace")) continue;
      const QString path = p.value("file_path");
      if (_block_tool_by_intent(policy, tool, path)) {
        out.refusals.push_back({tool, path});
        continue;
      }
      out.ops.push_back({path, p.value("search"), p.value("replace")});
    } else if (tool == protocol::tools::TERMINAL || tool == protocol::tools::RUN_COMMAND) {
      if (!p.contains("command")) continue;
      const QString command = p.value("command");
      // The gate is given the whole command; the cut to 120 characters is only for the refusal
      // record.
      if (gate_.block_command(policy, tool, command)) {
        out.refusals.push_back({tool, common::masked_left(command, 120)});
        turn::note_refused_command(*s_.state, command, QStringLiteral("blocked in '%1' intent").arg(intent_name));
        s_.state->update_reply([](turn::ReplyScope& r) { ++r.consecutive_intent_blocked_terminal; });
        // The first refusal only counts; the second appends a warning for the model to the
        // history. The check of the last entry's role keeps a third refusal from stacking another
        // warning on top of it. An empty history gets none.
        if (++terminal_refusals >= 2 && !s_.history->empty()) {
          const std::vector<session::ChatMessage> entries = s_.history->snapshot();
          if (entries.back().role != session::ChatRole::System) {
            session::ChatMessage warning;
            warning.role = session::ChatRole::System;
            warning.content = QStringLiteral(
                                  "[SYSTEM WARNING] TERMINAL is blocked for intent '%1'. DO NOT use TERMINAL. Use "
                                  "READ_FILE or other allowed tools.")
                                  .arg(intent_name);
            s_.history->append(std::move(warning));
          }
        }
        continue;
      }
      // Applies to edit intent alone, and is lifted when orchestration blocking is disabled. The
      // command is noted as refused, but the intent counters above do not move.
      if (policy.intent == intent::PrimaryIntent::EDIT && s_.completion->command_looks_like_discovery_only(command) &&
          !s_.completion->is_orchestration_blocking_disabled()) {
        post(QStringLiteral("⛔ Discovery-only terminal command blocked in '%1': %2...\n")
                 .arg(intent_name, common::masked_left(command, 80)),
             kWarning);
        turn::note_refused_command(*s_.state, command,
                                   QStringLiteral("a discovery-only command in '%1' intent").arg(intent_name));
        continue;
      }
      // Trimmed first, so leading blanks or line breaks do not hide the opening marker.
      if (common::py_strip(command).startsWith(QLatin1String("@\""))) {
        post(QStringLiteral("[SYSTEM ERROR] PowerShell here-strings (@\"...\"@) are NOT supported.\nPlease use "
                            "Set-Content -Path with -Value parameter instead.\nExample: Set-Content -Path 'file.html' "
                            "-Value 'content' -Encoding UTF8\n"),
             kError);
        turn::note_refused_command(*s_.state, command, QStringLiteral("PowerShell here-strings are not supported"));
        continue;
      }
      // Reached only after every guard above has passed. The command is queued, not run, yet it
      // already counts as an actual change, in both the turn state and the quality metrics.
      out.terminal_commands << command;
      s_.terminal->track_setcontent_files_from_command(command);
      s_.state->add_actual_changes();
      s_.quality->_bump_turn_quality_metric(QualityMetric::actual_changes);
    } else if (tool == protocol::tools::READ_FILE) {
      if (!p.contains("file_path")) continue;
      const QString path = p.value("file_path");
      if (_block_tool_by_intent(policy, tool, path)) {
        out.refusals.push_back({tool, path});
        continue;
      }
      // The whole parameter set is kept, not just the path, so whatever else the call named stays
      // available to the reader.
      out.read_requests.push_back(p);
    } else if (tool == protocol::tools::TODO_LIST) {
      if (!p.contains("content")) continue;
      if (todo_list_allowed()) out.todo_lists << p.value("content");
    }
  }
}

// The plain substring test spares most replies the pattern search. DotAll lets a block span lines,
// and the lazy group ends at the nearest closing tag, so two blocks give two lists instead of one
// that swallows the text between them.
void ToolIntake::take_standalone_todo_lists(const QString& reply, ReplyCollections& out) {
  static const QRegularExpression block = common::make_regex(QStringLiteral(R"(<TODO_LIST>(.*?)</TODO_LIST>)"),
                                                             common::RegexFlag::IgnoreCase | common::RegexFlag::DotAll);
  if (!reply.contains(QLatin1String("TODO_LIST"), Qt::CaseInsensitive)) return;
  for (const QRegularExpressionMatch& m : common::re_find_all(block, reply, u"the reply").matches) {
    if (todo_list_allowed()) out.todo_lists << common::py_strip(m.captured(1));
  }
}

void ToolIntake::take_task_completions(const QString& reply, ReplyCollections& out) {
  // The first record of each index and text pair is kept, in the order found. A missing index
  // counts as 0, so the same text with no index and with index 0 is one record; the same text
  // under indexes 1 and 2 stays two.
  std::set<std::pair<int, QString>> seen;
  for (const protocol::TaskCompletionRecord& record : protocol::extract_explicit_task_completion_records(reply)) {
    if (record.text.isEmpty()) continue;
    if (!seen.insert({record.index.value_or(0), record.text}).second) continue;
    out.completions.push_back(record);
  }
}

void ToolIntake::take_completion_message(const QString& reply, bool truncated, ReplyCollections& out) {
  // A cut reply may have lost work that was still to come, so its claim to be finished is not
  // read. The assignment also clears any message set earlier.
  out.completion_message = truncated ? std::nullopt : protocol::extract_all_tasks_completed_message(reply);
}

}  // namespace zelo::agent
