#pragma once
// Sections of the follow-up prompts that steer placeholder filling and the
// turn after a cut or a repeated reply: the fill order of placeholders and
// the check that refuses a fill out of order, the progress block, the
// validation-issues block, the stale-retry hint and the continuation plan.
//
// Pure builders over a PlaceholderProgressSnapshot that their callers fill
// from the agent state, the validation run and the todo list; each answers
// "" when it has nothing to say. Safe from any thread.
//
// Fill order: content placeholders first, then every name holding
// "CSS_PLACEHOLDER", then every name holding "JS_PLACEHOLDER"; entries of
// one rank keep the collector's order.
#include <QString>
#include <QStringList>
#include <optional>

#include "core/turn/completion_services.h"
#include "core/turn/multi_page_phase.h"

namespace zelo::turn {

struct PlaceholderProgressSnapshot {
  // Unfilled placeholder entries "{file}: {NAME}" in the collector's order.
  QStringList unfilled_entries;
  // The request asks for one file built by filling its placeholders.
  bool single_file_placeholder_request = false;
  // Validation findings still open, as lines.
  QStringList pending_validation_issues;
  bool validation_repair_followup_active = false;
  bool system_followup_active = false;
  // WRITE_FILE paths of this turn skipped as duplicates.
  QStringList duplicate_write_skips;
  // Real changes this turn.
  int actual_changes = 0;
  // The next open task, tasks already done on disk skipped.
  std::optional<NextTaskInfo> next_task;
  MultiPagePhase phase = MultiPagePhase::Default;
  // Required files the validation still misses.
  QStringList missing_required_files;
};

// 0 for content, 1 for CSS, 2 for JS placeholders.
int placeholder_order_key(const QString& name);
// The NAME of an entry: the text after the first ": ", or the whole entry.
QString placeholder_entry_name(const QString& entry);
// The entries in fill order.
QStringList get_ordered_unfilled_placeholders(const QStringList& entries);

// The placeholder that must be filled before `target`, or "" (only in a
// single-file placeholder request, and only for a target still unfilled).
QString get_placeholder_order_violation(const PlaceholderProgressSnapshot& snapshot, const QString& target);

// The first word of the trimmed search text ending in "_PLACEHOLDER" or
// "_CONTENT" (capitals), or "".
QString extract_placeholder_name_from_search(const QString& search);

// "\n\n📋 PLACEHOLDER PROGRESS:..." for a single-file placeholder request
// with something unfilled, else "".
QString get_placeholder_progress_info(const PlaceholderProgressSnapshot& snapshot);

// The validation-issues block: keeps placeholder filling and validation
// cleanup apart.
QString build_followup_validation_info(const PlaceholderProgressSnapshot& snapshot);

// A system follow-up whose WRITE_FILEs were all skipped as duplicates and
// which changed nothing.
bool turn_has_stale_duplicate_retries(const PlaceholderProgressSnapshot& snapshot);
// "\n\n🚫 STALE RETRY TESPİT EDİLDİ:..." pointing at the next task, or "".
QString build_duplicate_retry_recovery_hint(const PlaceholderProgressSnapshot& snapshot);

// "\nCONTINUATION PLAN:\n- phase=...\n- completed=[...]\n- remaining=[...]\n"
// with an optional then-line.
QString build_structured_continuation_plan(const PlaceholderProgressSnapshot& snapshot,
                                           const QStringList& completed_files = {}, const QString& cut_file = {});

// The follow-up guards below are never on in this system, so these answer
// "" and their callers' branches for a reason never run. They stay as named
// seams so that a guard added later has one place to answer.
QString get_placeholder_followup_target_file();
QString get_followup_file_drift_reason(const QString& file, const QString& operation);
QString get_request_spec_fragment_violation(const QString& file, const QString& fragment);

}  // namespace zelo::turn
