/*
 * Turns a folder into the open project in one pass on the UI thread and leaves the crash clean-up
 * to a worker. open() ends early only at a refused root; after that each window step runs guarded,
 * so a failing one does not hold back the next. The worker does not call the port directly: it
 * posts reports through the scheduler, and each checks alive_ first.
 */
#include "core/session/project_opening.h"

#include <QDir>
#include <QFileInfo>
#include <spdlog/spdlog.h>

#include "core/common/guarded_call.h"
#include "core/common/made_files_journal.h"
#include "core/logging/qstring_format.h"
#include "core/session/leftover_temporaries.h"

namespace zelo::session {
namespace {

QString clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Runs one step of the road; a failure is logged and the road goes on (the
// project is open once the gateway took it).
template <typename Step>
void step(const char* what, Step&& run) {
  if (const auto error = common::call_guarded(std::forward<Step>(run)))
    spdlog::warn("Opening a project: {} failed: {}", what, *error);
}

}  // namespace

ProjectOpening::ProjectOpening(ProjectOpenPort& port, std::shared_ptr<common::UiScheduler> ui, const QString& app_dir)
    : port_(port), ui_(std::move(ui)), app_dir_(app_dir), copies_(app_dir) {
  journal_ = common::made_files_journal();
  if (journal_) {
    std::weak_ptr<bool> alive = alive_;
    std::shared_ptr<common::UiScheduler> ui_scheduler = ui_;
    ProjectOpenPort* to = &port_;
    // Captures no `this`: the journal is shared and can outlive this object.
    journal_->on_unrecorded([alive, ui_scheduler, to](const QString& why) {
      ui_scheduler->call_later(0, [alive, to, why] {
        if (!alive.expired()) to->made_files_unrecorded(why);
      });
    });
  }
}

ProjectOpening::~ProjectOpening() { shutdown(); }

std::optional<QString> ProjectOpening::open(const QString& folder) {
  // Read before take_root() changes it, or there would be no earlier root to compare.
  const std::optional<QString> before = port_.project_root();
  if (!port_.take_root(folder)) return std::nullopt;
  const QString root = port_.project_root().value_or(folder);
  // Compared as cleaned text, links unresolved: /w/x/../app equals /w/app, a link to it does not.
  const bool same_project = before && clean(*before) == clean(root);
  step("terminal folder", [&] { port_.point_terminal_at(root); });
  step("watcher", [&] { port_.watch_project(root); });
  queue_sweep();
  step("explorer", [&] { port_.refresh_explorer(same_project); });
  step("problems", [&] { port_.refresh_problems(root, same_project); });
  return root;
}

void ProjectOpening::sweep_leftovers() { queue_sweep(); }

void ProjectOpening::queue_sweep() {
  if (queued_.exchange(true)) return;
  ++pending_;
  const bool queued = sweeps_.submit([this] {
    // Cleared at the start, so a request made during this sweep queues another: two before it
    // starts share one task, a third while it runs brings pending_ to 2.
    queued_ = false;
    struct Done {
      std::atomic<int>& pending;
      ~Done() { --pending; }
    } done{pending_};
    if (stop_.is_set()) return;
    std::weak_ptr<bool> alive = alive_;
    ProjectOpenPort* port = &port_;
    // Each leftover's fate is told as soon as it is known: a long journal
    // is settled in the background without holding the offer of a text a
    // sweep kept before.
    const LeftoverSweep swept = sweep_recorded_leftovers(app_dir_, copies_, &stop_, [&](const LeftoverSweep& part) {
      ui_->call_later(0, [alive, port, part] {
        if (alive.expired()) return;
        if (!part.lost.isEmpty() || !part.left.isEmpty()) port->unrecoverable_leftovers(part.lost, part.left);
        if (!part.kept.isEmpty()) port->recovered_text_kept(part.kept);
      });
    });
    if (swept.journals.isEmpty()) return;
    ui_->call_later(0, [alive, port, journals = swept.journals] {
      if (alive.expired()) return;
      for (const QString& journal : journals)
        port->made_files_unrecorded(QStringLiteral("the journal of made files %1 cannot be read").arg(journal));
    });
  });
  // A refused task never runs its own count-down; without this sweeps_idle() would stay false and
  // later requests would return early.
  if (!queued) {
    --pending_;
    queued_ = false;
  }
}

void ProjectOpening::shutdown() {
  if (journal_) journal_->on_unrecorded({});
  journal_.reset();
  // Set before the join so a running sweep can end early; alive_ goes last, which silences reports
  // posted up to then.
  stop_.set();
  sweeps_.stop();
  alive_.reset();
}

}  // namespace zelo::session
