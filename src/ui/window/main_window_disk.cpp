// The open file against the disk on the window's side: the roads are built
// over the window's target (file_roads_target.cpp), looks at the disk are
// handed to them, and a project folder that disappeared while open is told
// here too.
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <spdlog/spdlog.h>

#include "core/agent/turn_services.h"
#include "core/engine/ai_engine.h"
#include "core/logging/qstring_format.h"
#include "core/turn/agent_state.h"
#include "core/watcher/file_change_manager.h"
#include "core/watcher/link_target_watch.h"
#include "core/workspace/file_manager.h"
#include "core/workspace/open_document.h"
#include "core/workspace/open_file_roads.h"
#include "ui/panels/sidebar.h"
#include "ui/window/main_window.h"
#include "ui/window/file_roads_target.h"
#include "ui/window/window_helpers.h"
#include "ui/window/window_timers.h"

namespace zelo::ui::window {
namespace {

QString shown_name(const QString& path) { return QFileInfo(path).fileName(); }

// The watcher lets an event of a file pass and drops the next ones of the
// same file for half a second; a look this long after the last event sees
// whatever those dropped events would have said.
constexpr int kWatchSettleDelayMs = 600;

}  // namespace

void MainWindow::build_file_roads() {
  // A change of the open file is the assistant's only while its request is
  // under way (a command of it was handed meanwhile): a turn or its
  // follow-up runs, or the turn's command still runs or its output is
  // awaited.
  document_->set_turn_running([this] {
    return (services_ && services_->agent_state().request_under_way()) ||
           (turn_services_ && turn_services_->awaiting_terminal());
  });
  file_roads_target_ = std::make_unique<FileRoadsTarget>(*this);
  roads_ = std::make_unique<workspace::OpenFileRoads>(*document_, services_->file_manager(), *file_roads_target_);
  link_watch_ = std::make_unique<watcher::LinkTargetWatch>([this] {
    sync_open_file_with_disk(DiskSyncTrigger::Watcher);
    schedule_watch_settle();
  });
}

void MainWindow::follow_linked_open_file() {
  if (link_watch_) link_watch_->follow(file_watcher_ ? open_path() : std::nullopt);
}

// ---------------------------------------------------------------------------
// The open file

void MainWindow::sync_open_file_with_disk(DiskSyncTrigger trigger) {
  if (!editor_text) return;
  roads_->look(trigger);
}

bool MainWindow::open_file_check_pending() const { return document_->check_pending(); }

void MainWindow::finish_open_file_check(uint64_t ticket, workspace::DiskComparison disk) {
  if (!editor_text) return;
  roads_->look_answered(ticket, std::move(disk));
}

void MainWindow::schedule_watch_settle() {
  cancel_timer(watch_settle_job_);
  const TimerId id = timers_->call_later(kWatchSettleDelayMs, [this] {
    watch_settle_job_.reset();
    _refresh_sidebar_safe();
    sync_open_file_with_disk(DiskSyncTrigger::Watcher);
  });
  if (id != 0) watch_settle_job_ = id;
}

controllers::UiCommandTarget::SaveGate MainWindow::before_save_to(const QString& path) {
  switch (roads_->before_save(path)) {
    case workspace::OpenFileRoads::SaveGate::Write:
      return SaveGate::Write;
    case workspace::OpenFileRoads::SaveGate::Reloaded:
      return SaveGate::Reloaded;
    case workspace::OpenFileRoads::SaveGate::Cancelled:
      break;
  }
  return SaveGate::Cancelled;
}

// ---------------------------------------------------------------------------
// The project folder

bool MainWindow::check_project_folder() {
  const std::optional<QString> root = services_ ? services_->file_manager().root_path() : std::nullopt;
  if (!root) {
    missing_project_root_.reset();
    return true;
  }
  if (QFileInfo(*root).isDir()) {
    if (missing_project_root_) {
      // Back where it was (renamed back, restored): opened again by the
      // road every opening takes (watcher, sweep, explorer, Problems).
      if (!open_project_folder(*root)) return false;
      // Its open file is on disk again (or changed, or still gone).
      sync_open_file_with_disk(DiskSyncTrigger::Watcher);
      _update_chat(QStringLiteral("System: Project folder is back - %1").arg(shown_name(*root)),
                   QStringLiteral("system"));
    }
    return true;
  }
  if (!missing_project_root_) on_project_folder_missing(*root);
  return false;
}

QString MainWindow::explorer_header_text() const {
  return missing_project_root_ ? QStringLiteral("Folder missing") : QStringLiteral("Explorer");
}

void MainWindow::on_project_folder_missing(const QString& root) {
  missing_project_root_ = root;
  spdlog::warn("[EXPLORER] Project folder is gone: {}", root);
  stop_project_watcher();
  cancel_timer(watch_settle_job_);
  // A turn on its way stops now, with the reason: its writes would all be
  // refused.
  const bool turn_running = _chat_input_locked || (stop_chat_btn && !stop_chat_btn->isHidden());
  if (turn_running && services_) {
    services_->agent_state().on_stop();
    services_->ai_engine().stop_event.set();
    set_stop_button_visible(false);
  }
  guarded("Explorer refresh", [&] {
    if (sidebar) sidebar->refresh();
    if (sidebar && sidebar->header) sidebar->header->setText(explorer_header_text());
  });
  // The open file of that folder keeps its text, marked deleted on disk.
  sync_open_file_with_disk(DiskSyncTrigger::Watcher);
  _update_chat(QStringLiteral("⚠️ The project folder is gone (renamed or deleted): %1. Open it again where it is now "
                              "(File > Open Folder).")
                   .arg(root),
               QStringLiteral("warning"));
  // Behind whatever the turn has posted already.
  if (turn_running)
    post_chat_line(QStringLiteral("\n🛑 AI generation stopped: the project folder is gone (%1).\n").arg(root),
                   QStringLiteral("system"));
  show_message(QStringLiteral("Project folder missing: %1").arg(shown_name(root)), QStringLiteral("warning"));
}

}  // namespace zelo::ui::window
