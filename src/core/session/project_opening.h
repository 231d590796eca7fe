#pragma once
// The one road by which a folder becomes the open project, whatever asked
// for it: Open Folder, a recent entry (menu or start-up dialog), the
// start-up dialog's new project, the stored session at start, a project
// folder that is back where it was. Each opening sets the root (the file
// gateway takes only an existing folder), points the terminal at it, starts
// the watcher, queues the sweep of what a crash of this application left in
// it (leftover_temporaries.h), and refreshes the explorer and the Problems
// list. The chat, the editor and the recent list are the callers' (they
// differ from road to road); the window reaches this class only through
// ProjectOpenPort.
//
// Sweeps run one at a time, in the order asked (the first at start, then
// one after each opening), on one worker thread owned here; text a sweep
// kept as recovery copies, and cut-short writes it removed with no text to
// keep, are reported on the UI thread through the scheduler. shutdown() (also the destructor) stops
// the worker between two files and joins it; nothing is reported after it.
//
// UI thread, except sweeps_idle() (any thread).
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "core/common/stop_event.h"
#include "core/common/task_pool.h"
#include "core/common/ui_scheduler.h"
#include "core/session/recovery_copies.h"

namespace zelo::common {
class MadeFilesJournal;
}

namespace zelo::session {

// What an opening does to the window. UI thread.
class ProjectOpenPort {
 public:
  virtual ~ProjectOpenPort() = default;
  // The open project's root; none without one.
  virtual std::optional<QString> project_root() = 0;
  // The file gateway takes `folder` as the root; false when it refuses it
  // (then nothing changed).
  virtual bool take_root(const QString& folder) = 0;
  virtual void point_terminal_at(const QString& root) = 0;
  // Starts the watcher on the root (stopping any earlier one).
  virtual void watch_project(const QString& root) = 0;
  // `same_project`: the project that was open is opened again (its open
  // folders and selection may stay).
  virtual void refresh_explorer(bool same_project) = 0;
  // Drops the rows of files that are gone and, for another project, those
  // of files outside it.
  virtual void refresh_problems(const QString& root, bool same_project) = 0;
  // Text a crash left was kept as these recovery copies (to be offered).
  virtual void recovered_text_kept(const QStringList& copy_names) = 0;
  // What a crash left that holds no text to keep: temporaries of writes cut
  // short that were removed (`removed`), and backup copies of the only whole
  // earlier content that stay where they are (`left`), by path.
  virtual void unrecoverable_leftovers(const QStringList& removed, const QStringList& left) = 0;
  // Files the application makes beside others are not all recorded (a
  // journal of made files cannot be written, or a dead one cannot be read):
  // a crash would leave files nobody cleans. `why` names the journal.
  virtual void made_files_unrecorded(const QString& why) = 0;
};

class ProjectOpening {
 public:
  // The journals of made files and the recovery copies are those of the
  // application folder `app_dir`. The process's journal of made files, when
  // one is installed, tells the port once when it cannot record.
  ProjectOpening(ProjectOpenPort& port, std::shared_ptr<common::UiScheduler> ui, const QString& app_dir);
  ~ProjectOpening();
  ProjectOpening(const ProjectOpening&) = delete;
  ProjectOpening& operator=(const ProjectOpening&) = delete;

  // Opens `folder` as the project; the root as the gateway took it, or none
  // when it was refused.
  std::optional<QString> open(const QString& folder);
  // Queues the sweep of what crashes left (at start).
  void sweep_leftovers();

  // No sweep is queued or running.
  bool sweeps_idle() const { return pending_.load() == 0; }
  void shutdown();

 private:
  void queue_sweep();

  ProjectOpenPort& port_;
  std::shared_ptr<common::UiScheduler> ui_;
  const QString app_dir_;
  const RecoveryCopies copies_;
  // Reset by shutdown(): a report posted before it finds nothing to do.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The process's journal of made files, whose failures the port is told.
  std::shared_ptr<common::MadeFilesJournal> journal_;
  common::StopEvent stop_;
  std::atomic<int> pending_{0};
  // A sweep is queued and not started yet (one is enough).
  std::atomic<bool> queued_{false};
  // Last: joined before the members its tasks use go.
  common::TaskPool sweeps_{"leftover_sweep", 1};
};

}  // namespace zelo::session
