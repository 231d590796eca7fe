#pragma once
// The restore points of a chat and the words a restore uses about them.
//
// A restore point is the snapshot an entry of the chat names: a user
// message's own (taken just before it was sent), or a reply's post-turn
// one. A restore uses the point of the message whose button was pressed;
// when that one cannot serve (missing, unreadable, holding no file, never
// made because storing it failed) an older point would take back more than
// the user asked for, so it is only used after the user, told which
// message and moment it goes back to, agrees. The start-up offer names its
// point the same way.
//
// Pure functions over a copy of the chat, except check_restore_point(),
// which reads the snapshot file (any thread; the start-up and the restore
// run it on their workers).
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/session/chat_message.h"
#include "core/session/project_restore.h"
#include "core/session/project_snapshot.h"

namespace zelo::session {

// The restore point of the chat entry at `index`.
struct RestorePoint {
  size_t index = 0;
  // That entry's message key.
  QString key;
  // Its snapshot file (only ids of the form the application writes).
  QString path;
  // "the moment before “…” was sent (2024-05-01 10:00)".
  QString described;
};

enum class PointState { Available, Missing, Unreadable, Empty, NeverMade };

struct PointCheck {
  PointState state = PointState::Missing;
  // Read when available.
  SnapshotIndex index;
  // Why it could not be read (never the file's text).
  QString error;
};

// Reads the index of a restore point's snapshot file.
PointCheck check_restore_point(const QString& path);

// What is wrong with a point, for the question: "is missing", "could not be
// read (…)", "holds no files", "was never made (…)".
QString point_problem(const PointCheck& check);

// A moment (seconds since the epoch) as the restore texts show it, local
// time "2024-05-01 10:00"; empty for none (0 or less).
QString restore_moment(double epoch_seconds);

// A message in a few words: its text on one line, cut after 60 characters,
// without control or direction marks.
QString message_excerpt(const QString& content);

// The moment a point of the entry at `index` stands for: "the moment before
// “{text}” was sent ({time})" for a user message, "the moment after the
// reply to “{text of the request before it}” ({time})" for a reply.
QString describe_restore_point(const std::vector<ChatMessage>& chat, size_t index);

// The snapshot id the entry at `index` offers as a restore point: a reply's
// post-turn one, a user message's own; nothing for others.
std::optional<QString> restore_point_id(const ChatMessage& message);

// Whether a user message's own restore point was never made: its snapshot
// id is stored as null (storing the snapshot failed when it was sent). A
// follow-up prompt or tool result of the system (stored with the user's
// role, and a null id once normalised) never has one by design.
bool restore_point_never_made(const ChatMessage& message);

// The restore points of the entries before `end`, nearest first.
std::vector<RestorePoint> earlier_restore_points(const std::vector<ChatMessage>& chat, size_t end,
                                                 const QString& snapshots_dir);

// The question before an older point is used in place of a message's own:
// names the message, what is wrong with its point, and the message and
// time the older point goes back to.
QString older_point_question(const QString& own_described, const QString& own_problem, const QString& older_described);

// A restore point passed over at start-up, newest first.
struct PassedPoint {
  QString described;
  QString problem;
};

// The start-up question: the point it would go back to, and the newer ones
// that cannot be used (a restore to an older point takes back more than
// the last session's end).
QString startup_restore_question(const std::vector<PassedPoint>& passed, const QString& chosen_described);

// Why a restore could not finish, once every file is as it was: "{why}.
// Nothing was changed.", naming the files it had set back and put back.
QString nothing_changed_text(const RestoreReport& report);

// A restore that could not finish and could not put every file back:
// "Restore incomplete: …" naming which files are at the restore point's
// version, which are still removed, which were put back, and where their
// own versions are kept.
QString restore_incomplete_text(const RestoreReport& report);

// The entries of a restore point that can never be restored, named with
// why (empty when there are none): "[WARNING] 2 file(s) of the restore
// point could not be restored and were left as they are: …".
QString skipped_entries_line(const std::vector<SkippedEntry>& skipped);

}  // namespace zelo::session
