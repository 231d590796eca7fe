#pragma once
// What a crash of the application left behind, and what becomes of it.
//
// Every file the application makes beside other files is recorded in its
// process's journal of made files (common/made_files_journal.h): the write
// temporaries of the project gateway and of the application's own files,
// the gateway's backup copies, a restore's staging, a snapshot's
// temporary. A sweep looks only at the files that a process that is gone
// recorded and never saw go, and only while each is still the very file it
// made (device, inode and birth time; inode and birth time on a disk mounted
// again under another device number) and, when the process finished writing
// it, still as it left it (size, modification and change times): a file
// written into since is the writer's and is left alone. A file that merely
// looks like one of them ("x.backup", "x.tmp", ".x.0123456789ab.tmp", "data.staged.tmp"),
// whatever its age or content, is never touched, and links are never
// followed.
//
// Nothing that holds text found nowhere else is deleted silently:
// - an application file's temporary (settings, session, log, snapshot, a
//   restore's staging) goes: its file is replaced whole or not at all, and a
//   restore's snapshot holds its bytes;
// - a project write's temporary goes when its file provably holds what it
//   was to hold (these bytes, or the whole text of the write, by size and
//   SHA-256), never because it is only the file's beginning (a save that
//   shortened the file); otherwise its text, read in the
//   encoding the write recorded (the editor saves a file in its own), becomes
//   a recovery copy (recovery_copies.h) that names the file as it was before
//   the write (so its save asks when the disk differs), offered at the next
//   chance, and then goes. The copy knows whether it is whole (the bytes are
//   the write's, by size and SHA-256) or cut short, and then how many bytes
//   of how many were written. One that holds no text in that encoding goes
//   and is named (`lost`), so the window can say so;
// - a backup copy goes only when it provably adds nothing: its file holds
//   what it holds, or the file holds exactly what the write wrote (a write
//   replaced in one rename landed whole). A copy whose own making was cut
//   short stays and is named (that the file begins with its bytes proves
//   nothing: a user's copy onto it keeps its name and inode), and so does
//   one of a write that never landed over a file changed since. One whose
//   file was being rewritten in place holds the only whole earlier text: it
//   becomes a recovery copy of that earlier text, or stays where it is and is
//   named (`left`) when it is no text;
// - a recorded file that is no longer as its maker left it (written into,
//   or only a time moved) is left where it is and named (`left`);
// - a recovery copy's temporary is a copy cut short or never put in place:
//   its text is kept as a copy, what of it can be read when it was cut.
// A record whose folder is away (a disk that is not mounted, a project
// folder renamed for a while: for up to 30 days), or whose text could not
// be written as a copy, waits in its journal for a later sweep; one whose
// file is gone or is another file now is dropped.
//
// Any thread; journals are claimed one sweep at a time (their lock), and a
// sweep stops between files once `stop` is set, keeping the rest for later.
#include <QString>
#include <QStringList>
#include <functional>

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
  // Leftovers of ours left where they are (paths): too large to keep as a
  // copy, the copy could not be written, the leftover cannot be removed, a
  // backup copy the sweep cannot prove needless, or a file changed since
  // its maker left it.
  QStringList left;
  // Temporaries of a cut-short write removed without a copy: they held no
  // text that could be read (paths).
  QStringList lost;
  // Journals of made files that could not be read (path and why): what
  // they recorded stays where it is, unswept.
  QStringList journals;
};

// The largest leftover whose text is kept as a recovery copy.
inline constexpr qint64 kLeftoverMaxKeptBytes = 128LL * 1024 * 1024;

// Told, on the sweep's thread, what a leftover came to as soon as it is
// settled (a copy kept, a temporary lost, a leftover left where it is).
using SweepFound = std::function<void(const LeftoverSweep& part)>;

// Sweeps what the dead processes of the application folder `app_dir`
// recorded (see above), their journals one at a time, smallest first;
// recovery copies go to `copies`.
LeftoverSweep sweep_recorded_leftovers(const QString& app_dir, const RecoveryCopies& copies,
                                       const common::StopEvent* stop = nullptr, const SweepFound& found = {});

}  // namespace zelo::session
