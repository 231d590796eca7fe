/*
 * Keeps the record of one model reply and turns it into chat output when the reply ends.
 * _reset_turn_quality_metrics replaces the record, so bumps made before it are lost, and
 * _report_turn_quality_metrics closes the reply. The report judges from the counters whether the
 * reply was idle and carries that into the streak held in AgentState. At the threshold it words a
 * recovery note from the detected intent and the files already seen.
 */
#include "core/agent/turn_quality.h"

#include <spdlog/spdlog.h>

#include <QStringList>

#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/turn/completion_services.h"
#include "core/turn/request_keys.h"
#include "core/intent/intent_policy.h"
#include "core/session/chat_history.h"

namespace zelo::agent {
namespace {

bool is_analysis_intent(intent::PrimaryIntent primary) {
  return primary == intent::PrimaryIntent::ANALYZE_EXPLAIN || primary == intent::PrimaryIntent::CHAT ||
         primary == intent::PrimaryIntent::TEST_RUN;
}

// The hint goes into the chat line; the note is stored in the history, where later turns can draw
// on it.
struct StallTexts {
  QString hint;
  QString note;
};

// Picks one of four text pairs: analysis or editing intent, with or without known files. An empty
// preview means no candidate was found, so those texts name no file.
StallTexts stall_texts(bool analysis, int stalls, const QString& preview) {
  const QString n = QString::number(stalls);
  if (preview.isEmpty()) {
    if (analysis) {
      return {QStringLiteral("Analiz/test akışında ilerleme kaydediliyor; gereksiz tekrarlara girme, yeni dosyalara "
                             "geç veya raporu tamamla."),
              QStringLiteral("[SYSTEM RECOVERY] Son %1 turda dosya değişikliği yapılmadı, ancak okuma/analiz "
                             "ilerlemesi devam ediyor. Aynı dosyayı tekrar okuma; yeni dosyalara geç veya mevcut "
                             "bulgularla raporu tamamla.")
                  .arg(n)};
    }
    return {QStringLiteral("Aynı READ_FILE/TERMINAL tekrarına girme, mevcut içerikle doğrudan düzenlemeye veya tek "
                           "seferlik discovery'ye geç."),
            QStringLiteral("[SYSTEM RECOVERY] Son %1 turda dosya ilerlemesi olmadı. Devam et, ama aynı READ_FILE "
                           "veya TERMINAL çağrısını tekrar etme. Chat geçmişindeki mevcut içeriği kullan. Hedef dosya "
                           "hâlâ belirsizse tek bir workspace discovery TERMINAL çağrısı yap; aksi halde doğrudan "
                           "SEARCH_REPLACE veya WRITE_FILE uygula.")
                .arg(n)};
  }
  if (analysis) {
    const QString hint = QStringLiteral(
                             "İncelenen dosyalar: %1. Analiz akışına devam et; gerekiyorsa yeni dosyaları incele veya "
                             "mevcut bulguları özetle.")
                             .arg(preview);
    // Both values go in with one arg call, so a percent sign and digit inside a file name in the
    // hint are not taken for another place marker.
    return {hint, QStringLiteral("[SYSTEM RECOVERY] Son %1 turda dosya değişikliği yapılmadı. %2").arg(n, hint)};
  }
  return {QStringLiteral("Muhtemel hedef dosyalar zaten görüldü: %1. Bir sonraki turda TERMINAL kullanma; bu "
                         "dosyalardan en iyi adayı seçip doğrudan SEARCH_REPLACE veya WRITE_FILE uygula.")
              .arg(preview),
          QStringLiteral("[SYSTEM RECOVERY] Son %1 turda dosya ilerlemesi olmadı. Muhtemel hedef dosyalar zaten "
                         "görüldü: %2. Next turn DO NOT use TERMINAL. Use the content already in chat history and "
                         "edit one of these files directly with SEARCH_REPLACE or WRITE_FILE.")
              .arg(n, preview)};
}

}  // namespace

TurnQuality::TurnQuality(TurnQualityDeps deps)
    : deps_(deps), counters_(deps.counters ? *deps.counters : own_counters_) {}

void TurnQuality::_reset_turn_quality_metrics() {
  TurnQualityMetrics fresh;
  // When the count throws, unfilled_before stays 0 and the reset still takes place.
  try {
    fresh.unfilled_before = deps_.completion->count_unfilled_placeholders();
  } catch (const std::exception& e) {
    spdlog::debug("Unfilled placeholder count skipped: {}", e.what());
  }
  counters_.reset(fresh);
  deps_.state->update_reply([](turn::ReplyScope& r) { r.consecutive_intent_blocked_terminal = 0; });
}

void TurnQuality::_bump_turn_quality_metric(QualityMetric metric, int amount) { counters_.bump(metric, amount); }

void TurnQuality::_mark_file_change(int amount) {
  deps_.state->turn_state().raise_file_change_generation(std::max(1, amount));
}

std::optional<TurnQualityMetrics> TurnQuality::metrics() const { return counters_.metrics(); }

// Gathers files in a fixed order: written by the task, behind search-and-replace edits, read this
// turn, then those with a recorded read turn. A file keeps its first position, and the completion
// services then pick from this list. An empty answer means there is nothing to name.
QString TurnQuality::candidate_preview() const {
  const turn::RequestScope request = deps_.state->request();
  // Named as first written; one name per file, whatever its case.
  QStringList candidates;
  QSet<QString> seen;
  const auto add = [&](const QString& path) {
    const QString name = common::py_strip(path);
    const QString key = deps_.keys->normalize_request_file_key(path);
    // A path without a key is dropped, and so is a key seen before, which lists a file that was
    // both written and read only once.
    if (key.isEmpty() || seen.contains(key)) return;
    seen.insert(key);
    candidates << name;
  };
  for (const QString& p : request.task_written_files) add(p);
  const turn::ReadMemory& reads = deps_.state->read_memory();
  for (const QString& p : reads.read_backed_search_replace_files()) add(p);
  for (const QString& p : reads.read_files_this_turn()) add(p);
  for (const auto& [p, _] : reads.last_read_turn_by_file()) add(p);
  if (candidates.isEmpty()) return {};
  // Starting from the full list keeps it as the answer when the pick below throws; a pick that
  // comes back empty gives no preview.
  QStringList preferred = candidates;
  try {
    QString original;
    try {
      original = deps_.completion->get_original_request_context();
    } catch (const std::exception&) {
    }
    preferred = deps_.completion->get_preferred_inferred_task_candidate_files(original, candidates);
  } catch (const std::exception& e) {
    spdlog::debug("Preferred candidate pick failed: {}", e.what());
  }
  if (preferred.isEmpty()) return {};
  // Six files show as the first four names and then an ellipsis; four or fewer show without one.
  QString preview = QStringList(preferred.mid(0, 4)).join(QStringLiteral(", "));
  if (preferred.size() > 4) preview += QStringLiteral(", ...");
  return preview;
}

void TurnQuality::_report_turn_quality_metrics() {
  if (!metrics()) return;
  turn::AgentState& state = *deps_.state;
  // With blocking disabled the streak is cleared, so earlier stalls do not carry over to a time
  // when it is on again, and no line is posted.
  if (deps_.completion->is_orchestration_blocking_disabled()) {
    state.update_window([](turn::WindowScope& w) { w.consecutive_stall_turns = 0; });
    return;
  }
  // Counted before the update, because the change given to it runs under the counters' lock, where
  // a call that led back to the counters would deadlock.
  int unfilled_after = 0;
  try {
    unfilled_after = deps_.completion->count_unfilled_placeholders();
  } catch (const std::exception& e) {
    spdlog::debug("Unfilled placeholder count skipped: {}", e.what());
  }
  const std::optional<TurnQualityMetrics> record = counters_.update([&](TurnQualityMetrics& r) {
    r.unfilled_after = unfilled_after;
    // Skips are not progress: a reply with no_op_skips 2 and these three counters at 0 is idle,
    // while a single read is enough to make it not idle.
    const bool idle = r.actual_changes == 0 && r.system_blocked_progress == 0 && r.read_operations == 0;
    if (idle) r.model_no_progress = 1;
  });
  if (!record) return;
  const TurnQualityMetrics& m = *record;
  const bool stalled =
      m.model_no_progress == 1 && m.actual_changes == 0 && m.system_blocked_progress == 0 && m.read_operations == 0;
  int stalls = 0;
  state.update_window([&](turn::WindowScope& w) {
    w.consecutive_stall_turns = stalled ? w.consecutive_stall_turns + 1 : 0;
    stalls = w.consecutive_stall_turns;
  });

  // The equality test makes the note appear once per streak: with threshold 3 it comes at 3
  // stalls, not at 4 or 5, and again only after the streak has gone back to 0. A threshold of 0 or
  // less turns it off.
  if (stall_circuit_threshold_ > 0 && stalls == stall_circuit_threshold_) {
    const intent::IntentPolicy policy = [&] {
      try {
        return intent::build_intent_policy(intent::IntentInput(state.last_detected_intent()));
      } catch (const std::exception&) {
        return intent::fallback_intent_policy();
      }
    }();
    const StallTexts texts = stall_texts(is_analysis_intent(policy.intent), stalls, candidate_preview());
    deps_.ui->update_chat(
        QStringLiteral("\n⚠️ Model %1 tur üst üste ilerleme sağlamadı; otomatik devam durmadı. %2\n")
            .arg(stalls)
            .arg(texts.hint),
        QStringLiteral("system"));
    // A note that cannot be stored is only logged, so the quality line below is still posted.
    try {
      session::ChatMessage note;
      note.role = session::ChatRole::User;
      note.content = texts.note;
      note.is_tool_output = true;
      note.timestamp = session::chat_timestamp_now();
      deps_.history->append_numbered(std::move(note));
    } catch (const std::exception& e) {
      spdlog::debug("Stall recovery note not stored: {}", e.what());
    }
  }

  // Reads are not part of this test: a reply that only read three files ends the streak but posts
  // no line.
  const bool any = m.actual_changes > 0 || m.no_op_skips > 0 || m.placeholder_skips > 0 ||
                   m.system_blocked_progress > 0 || m.model_no_progress > 0 || m.css_auto_harmonized > 0 ||
                   m.task_completions_ignored > 0;
  if (!any) return;
  deps_.ui->update_chat(QStringLiteral("📊 Turn Quality | değişiklik=%1 | no-op=%2 | placeholder-skip=%3 | "
                                       "system-blocked=%4 | model-stall=%5 | css-fix=%6 | ignored-completion=%7 | "
                                       "unfilled=%8→%9")
                            .arg(m.actual_changes)
                            .arg(m.no_op_skips)
                            .arg(m.placeholder_skips)
                            .arg(m.system_blocked_progress)
                            .arg(m.model_no_progress)
                            .arg(m.css_auto_harmonized)
                            .arg(m.task_completions_ignored)
                            .arg(m.unfilled_before)
                            .arg(m.unfilled_after),
                        QStringLiteral("system"));
}

}  // namespace zelo::agent
