#pragma once
// Temporaries of the application's own writes that a crash left behind.
//
// A write puts its bytes in a temporary sibling and renames it over the
// target; a restore stages its files the same way; a snapshot is written to
// a temporary in the snapshot folder first. Killed in between, the process
// leaves the temporary: hidden files in the user's project (".<name>.<12
// hex digits>.tmp") and ".snapshot-<12 hex digits>.tmp" files in the
// snapshot folder. At start these are removed: only files of exactly those
// forms, only regular files (links are never followed, folders never
// removed), and only those last changed before the running process started,
// so a temporary that a write of this process is filling is never touched.
//
// Any thread; the project sweep walks the folders a snapshot walks (the
// skipped ones, such as .git and node_modules, are not entered).
#include <QDateTime>
#include <QString>

namespace zelo::common {
class StopEvent;
}

namespace zelo::session {

struct LeftoverSweep {
  int removed = 0;
  qint64 bytes = 0;
};

// Write temporaries in the project older than `older_than`.
LeftoverSweep remove_stale_write_temporaries(const QString& root, const QDateTime& older_than,
                                             const common::StopEvent* stop = nullptr);

// Snapshot temporaries in the snapshot folder older than `older_than`.
LeftoverSweep remove_stale_snapshot_temporaries(const QString& snapshots_dir, const QDateTime& older_than);

// When this process started, by the wall clock (a second early, for file
// systems that keep coarse times); the current time when it is unknown.
QDateTime process_start_time();

}  // namespace zelo::session
