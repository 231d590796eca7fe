#include "core/completion/blocked_write_recovery.h"

#include <spdlog/spdlog.h>

#include "core/turn/agent_state.h"
#include "core/turn/agent_ui_port.h"
#include "core/common/stop_event.h"
#include "core/common/text_utils.h"
#include "core/completion/project_file_reads.h"
#include "core/completion/repair_file_views.h"
#include "core/completion/request_validation.h"
#include "core/logging/qstring_format.h"
#include "core/tracking/turn_state_host.h"
#include "core/turn/followup_port.h"

namespace zelo::completion {

namespace {

QString stripped_lower(const QString& text) { return common::py_lower(common::py_strip(text)); }

}  // namespace

BlockedWriteRecovery::BlockedWriteRecovery(BlockedWriteRecoveryDeps deps) : deps_(std::move(deps)) {}

bool BlockedWriteRecovery::unblocked() const { return unblocked_mode_on(deps_.unblocked_mode); }

bool BlockedWriteRecovery::repair_followup_active() const { return ask_port(deps_.validation_repair_followup_active); }

void BlockedWriteRecovery::chat(const QString& text, const QString& tag) const {
  if (deps_.ui) deps_.ui->update_chat(text, tag);
}

// ------------------------------------------------------------------ recording

void BlockedWriteRecovery::remember_blocked_write(const QString& path, const QString& reason) {
  QString file = common::py_strip(path);
  if (file.isEmpty()) file = QStringLiteral("?");
  QString message = common::py_strip(reason);
  if (message.isEmpty()) message = QStringLiteral("WRITE_FILE blocked.");
  const uint64_t generation = deps_.state ? deps_.state->request_generation() : 0;
  std::lock_guard lock(mutex_);
  record_generation_ = generation;
  record_ = {file, message};
}

BlockedWriteRecord BlockedWriteRecovery::last_blocked_write() const {
  const uint64_t generation = deps_.state ? deps_.state->request_generation() : 0;
  std::lock_guard lock(mutex_);
  if (record_generation_ != generation) return {};
  return record_;
}

void BlockedWriteRecovery::after_blocked_write_request(const QString& path, const QString& reason) {
  QString file = common::py_strip(path);
  if (file.isEmpty()) file = QStringLiteral("?");
  QString message = common::py_strip(reason);
  if (message.isEmpty()) message = QStringLiteral("WRITE_FILE blocked.");
  if (deps_.validation) deps_.validation->_track_intent_violation(message);
  try {
    const QString key = stripped_lower(file);
    if (repair_followup_active() && deps_.validation &&
        !deps_.validation->_get_blocking_validation_issues_for_file(key).isEmpty() &&
        deps_.is_active_validation_rewrite_target && deps_.is_active_validation_rewrite_target(key) &&
        deps_.schedule_validation_single_file_rewrite) {
      deps_.schedule_validation_single_file_rewrite(key, message);
    }
  } catch (const std::exception& e) {
    spdlog::error("Validation rewrite scheduling failed after blocked WRITE_FILE: {}", e.what());
  }
  try {
    _schedule_blocked_required_file_retry(file, message);
  } catch (const std::exception& e) {
    spdlog::error("Blocked required file retry scheduling failed: {}", e.what());
  }
}

void BlockedWriteRecovery::after_blocked_search_replace_request(const QString& /*path*/, const QString& reason) {
  QString message = common::py_strip(reason);
  if (message.isEmpty()) message = QStringLiteral("SEARCH_REPLACE blocked.");
  if (deps_.validation) deps_.validation->_track_intent_violation(message);
}

// ------------------------------------------------------------------ sections

QString BlockedWriteRecovery::_build_blocked_write_recovery_hint(bool include_header) const {
  const BlockedWriteRecord record = last_blocked_write();
  if (record.reason.isEmpty()) return {};
  QStringList lines;
  if (include_header) lines << QString() << QStringLiteral("BLOCKED WRITE RECOVERY:");
  lines << QStringLiteral("- Son engellenen dosya: ") + record.file
        << QStringLiteral("- Blok nedeni: ") + record.reason;
  const QString lowered = common::py_lower(record.reason);
  if (lowered.contains(QLatin1String("duplicate php function definitions"))) {
    lines << QStringLiteral("- Aynı fonksiyonu birden fazla kez tanımlama; her function adı dosyada tekil olmalı.")
          << QStringLiteral("- functions.php'yi tek seferde kısa ve modüler yaz; tekrar eden blokları kaldır.");
  }
  if (lowered.contains(QLatin1String("partial php recovery disabled"))) {
    lines << QStringLiteral(
                 "- Truncate olan PHP için kısmi kurtarma kapalı: bir sonraki turda sadece bu dosyayı WRITE_FILE ile "
                 "yeniden üret.")
          << QStringLiteral("- Tek turda tek dosya yaz ve içeriği kompakt tut (yaklaşık 6-8k karakter üstüne çıkma).");
  }
  lines << QStringLiteral("- Sonraki denemede '%1' için yalnız kurala uygun, yerel ve minimal markup üret.").arg(record.file);
  QString text = lines.join(u'\n');
  QString context;
  try {
    if (repair_views_) {
      QStringList working_set;
      if (deps_.followups) {
        const std::set<QString> files = deps_.followups->get_repair_working_set_files();
        working_set = QStringList(files.begin(), files.end());
      }
      context = repair_views_->structured_repair_context({record.file}, working_set);
    }
  } catch (const std::exception& e) {
    spdlog::debug("Structured repair context unavailable: {}", e.what());
  }
  while (context.endsWith(u'\n')) context.chop(1);
  if (!context.isEmpty()) text += u'\n' + context;
  if (include_header) text += u'\n';
  return text;
}

QString BlockedWriteRecovery::_build_exact_relative_path_guidance() {
  return QStringLiteral(
      "\nFILE TARGETING DISCIPLINE:\n"
      "- Dosya hedeflerken mumkun oldugunda exact relative path kullan (orn. site/header.php).\n"
      "- Ozellikle READ_FILE, WRITE_FILE ve SEARCH_REPLACE icin ciplak basename ile tahmin yurutme; TARGET FILE "
      "verilmisse ayni path'i aynen kullan.\n"
      "- Hedef belirsizse once TERMINAL discovery ile dogru path'i bul, sonra o exact path ile devam et.\n"
      "- Backup/kopya/eski artifact yollarini kullanici bu exact path'i acikca istemedikce hedefleme.\n");
}

// ------------------------------------------------------------------ required-file retry

QString BlockedWriteRecovery::_normalize_retry_block_reason(const QString& reason) {
  return common::py_split_whitespace(common::py_lower(reason)).join(u' ');
}

bool BlockedWriteRecovery::_should_skip_required_retry_for_reason(const QString& reason) {
  const QString normalized = _normalize_retry_block_reason(reason);
  if (normalized.isEmpty()) return false;
  for (const char* skip :
       {"duplicate php function definitions", "partial php recovery disabled", "undefined php function call"}) {
    if (normalized.contains(QLatin1String(skip))) return true;
  }
  return false;
}

QString BlockedWriteRecovery::retry_key(const QString& path, const QString& reason) const {
  const QString key = deps_.validation ? deps_.validation->request_key(path) : stripped_lower(path);
  return key + u'|' + _normalize_retry_block_reason(reason);
}

int BlockedWriteRecovery::retry_attempts(const QString& path, const QString& reason) const {
  const QString key = retry_key(path, reason);
  std::lock_guard lock(mutex_);
  const auto found = retry_attempts_.find(key);
  return found == retry_attempts_.end() ? 0 : found->second;
}

bool BlockedWriteRecovery::_should_retry_blocked_required_file(const QString& path, const QString& reason) const {
  if (!deps_.validation || !deps_.state) return false;
  const QString key = deps_.validation->request_key(path);
  if (key.isEmpty()) return false;
  if (!deps_.validation->_is_multi_page_request_active()) return false;
  if (deps_.state->continuation_spawned()) return false;
  if (_should_skip_required_retry_for_reason(reason)) return false;
  bool required = false;
  for (const QString& file : deps_.validation->_get_multi_page_required_files()) {
    if (deps_.validation->request_key(file) == key) {
      required = true;
      break;
    }
  }
  if (!required) return false;
  if (retry_attempts(path, reason) >= 2) return false;
  return !read_project_file(deps_.files, key).has_value();
}

QString BlockedWriteRecovery::_build_blocked_required_file_retry_prompt(const QString& path,
                                                                        const QString& reason) const {
  const QString normalized = common::py_strip(path);
  QString message = common::py_strip(reason);
  if (message.isEmpty()) message = QStringLiteral("WRITE_FILE blocked.");
  const QString guidance =
      QStringLiteral(
          "'%1' icin onceki WRITE_FILE denemesi engellendi ve dosya hala yok. Blok nedeni: %2. Ayni retry kalibina "
          "saplanma. Bu dosya aktif gorev icin hala gerekiyorsa minimal ve gecerli icerikle olustur; degilse mevcut "
          "gorevden devam et. Ayri bir retry-only turn zorlama.")
          .arg(normalized, message);
  if (!deps_.followups) return QStringLiteral("Continue.\n\n") + guidance;
  return deps_.followups->build_task_followup_prompt(QStringLiteral("Continue."), guidance);
}

bool BlockedWriteRecovery::_schedule_blocked_required_file_retry(const QString& path, const QString& reason) {
  if (unblocked()) return false;
  if (!_should_retry_blocked_required_file(path, reason) || !deps_.followups) {
    if (_should_skip_required_retry_for_reason(reason)) {
      chat(QStringLiteral("⏭️ Required-file auto-retry atlandı: %1 (reason-aware skip). Tek dosyada kompakt "
                          "manuel/followup rewrite bekleniyor.\n")
               .arg(path),
           QStringLiteral("system"));
    }
    return false;
  }
  {
    const QString key = retry_key(path, reason);
    std::lock_guard lock(mutex_);
    ++retry_attempts_[key];
  }
  const QString prompt = _build_blocked_required_file_retry_prompt(path, reason);
  chat(QStringLiteral("🔁 Required-file recovery followup scheduled: %1\n").arg(path), QStringLiteral("system"));
  turn::AgentState* state = deps_.state;
  turn::FollowupPort* followups = deps_.followups;
  common::StopEvent* engine_stop = deps_.engine_stop;
  const QString target = common::py_strip(path);
  turn::FollowupBody body = [state, followups, engine_stop, target, prompt](const turn::FollowupLaunch& launch) {
    try {
      if (state->continuation_stop_requested()) {
        spdlog::info("Blocked required file retry cancelled - explicit stop requested");
        return;
      }
      if (launch.ticket().generation != state->request_generation()) {
        spdlog::info("Stale blocked required file retry dropped: a newer request has started");
        return;
      }
      followups->set_followup_locked_target_file(target);
      if (engine_stop) engine_stop->clear();
      launch.enter_turn(prompt);
    } catch (const std::exception& e) {
      spdlog::error("Blocked required file retry error: {}", e.what());
    }
  };
  return followups->start_delayed_continuation(std::move(body), turn::ContinuationSource::blocked_required_file_retry,
                                               1000);
}

// ------------------------------------------------------------------ search/replace misses

int BlockedWriteRecovery::_record_validation_search_replace_failure(const QString& path) {
  const QString key = stripped_lower(path);
  if (unblocked() || key.isEmpty() || !deps_.state || !repair_followup_active()) return 0;
  if (!deps_.validation || deps_.validation->_get_blocking_validation_issues_for_file(key).isEmpty()) return 0;
  int count = 0;
  tracking::update_validation_repair_state(deps_.state->turn_state(), [&](tracking::ValidationRepairState& s) {
    count = ++s.search_replace_failure_counts[key];
    if (count >= 2) s.rewrite_target = key;
  });
  return count;
}

void BlockedWriteRecovery::_clear_validation_search_replace_failure(const QString& path) {
  const QString key = stripped_lower(path);
  if (key.isEmpty() || !deps_.state) return;
  tracking::update_validation_repair_state(deps_.state->turn_state(), [&](tracking::ValidationRepairState& s) {
    s.search_replace_failure_counts.erase(key);
    if (stripped_lower(s.rewrite_target) == key) s.rewrite_target.clear();
  });
}

}  // namespace zelo::completion
