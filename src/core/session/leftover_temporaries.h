#pragma once
// What a crash of the application left behind in the project and in the
// application folder, and what becomes of it.
//
// A write puts its bytes in a temporary sibling ".<name>.<12 hex>.tmp" and
// renames it over the target, the project gateway first copies the file it
// replaces to "<name>.backup" and removes that copy once the write is done,
// a restore stages its files as ".<name>.<12 hex>.staged.tmp", a snapshot
// is written to ".snapshot-<12 hex>.tmp" in the snapshot folder. Killed in
// between, the process leaves these files. Only files of exactly those
// forms are looked at, only regular files (links are never followed,
// folders never removed), and only those last changed before `before` (the
// moment the sweeping process began to write: its window's start) by their
// status-change time, which no program can set back (a backup copy carries
// the modification time of the file it copies), so a file that a write of
// this process is filling is never touched.
//
// Nothing that holds text found nowhere else is deleted silently:
// - a write temporary whose bytes are all in the target already (the same,
//   or its beginning; for the temporary of a backup copy, in the file it
//   copies) goes; one that is text (UTF-8, perhaps cut inside its last
//   character) becomes a recovery copy (recovery_copies.h), offered at the
//   next chance like the text a stop kept, and then goes; bytes that are no
//   text go (the gateway writes only text: they are a batch's);
// - a staged temporary goes (the snapshot holds its bytes);
// - a backup copy that holds what its file holds goes; one that differs
//   while its file was rewritten within a minute after the copy was made
//   (the gateway's pattern: the write that made it was cut short) becomes a
//   recovery copy of the file's earlier text; any other is the user's and
//   stays;
// - in the application folder (its top level, `sessions` and `recovery`),
//   the temporaries of the settings, session and other files go (those
//   files are replaced whole or not at all); a recovery copy's temporary is
//   a copy cut short or never put in place: its text is kept as a copy,
//   what of it can be read when it was cut.
//
// Any thread; one sweep of a folder at a time. The project sweep walks the
// folders a snapshot walks (the skipped ones, such as .git and
// node_modules, are not entered) and stops between files when `stop` is
// set.
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace zelo::common {
class StopEvent;
}

namespace zelo::session {

class RecoveryCopies;

struct LeftoverSweep {
  int removed = 0;
  qint64 bytes = 0;
  // The recovery copies made of text a crash left (their file names).
  QStringList kept;
  // Leftovers of ours left where they are: too large to keep as a copy, the
  // copy could not be written, or the leftover cannot be removed (then no
  // copy is kept either: its text stays in one place).
  QStringList left;
};

// The largest leftover whose text is kept as a recovery copy.
inline constexpr qint64 kLeftoverMaxKeptBytes = 128LL * 1024 * 1024;

// The project's leftovers (see above).
LeftoverSweep sweep_project_leftovers(const QString& root, const QDateTime& before, const RecoveryCopies& copies,
                                      const common::StopEvent* stop = nullptr);

// The application folder's leftovers (see above).
LeftoverSweep sweep_application_leftovers(const QString& app_dir, const QDateTime& before,
                                          const RecoveryCopies& copies);

// Snapshot temporaries in the snapshot folder changed before `before`.
LeftoverSweep remove_stale_snapshot_temporaries(const QString& snapshots_dir, const QDateTime& before);

}  // namespace zelo::session
