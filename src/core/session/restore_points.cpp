/*
 * Finds the places in a chat that a restore can go back to, and words the questions and reports
 * about them. A message gives a snapshot id, the id a path, and check_restore_point() opens the
 * index at that path and sorts it into a state. point_problem() turns the state into a phrase that
 * the question builders put after a description from describe_restore_point(). The later functions
 * turn a restore's report into text. Nothing is kept between calls, and the chat is only read.
 */
#include "core/session/restore_points.h"

#include <QDateTime>
#include <QDir>

#include "core/common/masked_cut.h"
#include "core/requirements/followup_classification.h"
#include "core/session/session_files.h"
#include "core/session/session_records.h"

namespace zelo::session {
namespace {

// Counted without the ellipsis, so a shortened excerpt is 61 characters long.
constexpr int kExcerptChars = 60;
constexpr int kIncompleteNamed = 5;

// Brings its own leading space and brackets, so callers append it directly and a message without a
// timestamp adds nothing.
QString moment_of(const ChatMessage& message) {
  const QString when = restore_moment(message.timestamp.value_or(0));
  return when.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(when);
}

}  // namespace

QString restore_moment(double epoch_seconds) {
  // Written as a negated comparison so that NaN is turned away too; `epoch_seconds <= 0` would let
  // it through.
  if (!(epoch_seconds > 0)) return QString();
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(epoch_seconds * 1000.0))
      .toLocalTime()
      .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Reads the index without changing any project file. On a read error the reason is kept in
// `error`, for point_problem() to quote.
PointCheck check_restore_point(const QString& path) {
  PointCheck check;
  if (!session_path_present(path)) return check;
  common::Result<SnapshotIndex> index = read_snapshot_index(path);
  if (!index) {
    check.state = PointState::Unreadable;
    check.error = index.error();
    return check;
  }
  // Asked before the index is moved into the result on the next step. An index that reads well but
  // holds no files is no usable point.
  check.state = index->holds_files() ? PointState::Available : PointState::Empty;
  check.index = std::move(*index);
  return check;
}

// The phrase is the end of a sentence whose subject is the point's description, as in "the moment
// before … is missing". An available point has no problem and gives an empty string.
QString point_problem(const PointCheck& check) {
  switch (check.state) {
    case PointState::Available:
      return QString();
    case PointState::Missing:
      return QStringLiteral("is missing");
    case PointState::Unreadable:
      return QStringLiteral("could not be read (%1)").arg(check.error);
    case PointState::Empty:
      return QStringLiteral("holds no files");
    case PointState::NeverMade:
      return QStringLiteral("was never made (storing the snapshot failed when the message was sent)");
  }
  // Reached just for a value outside the enum. The switch has no default, so compilers can warn
  // when a new state is not handled.
  return QString();
}

// Flattens a message to one line: "  fix\n\nthe   bug " becomes "fix the bug". Masking is done on
// the whole message before the cut, since a secret cut in two might no longer be recognised.
QString message_excerpt(const QString& whole) {
  // The excerpt is cut from the message with every held secret masked.
  const QString content = common::masked_whole(whole);
  QString flat;
  flat.reserve(std::min<qsizetype>(content.size(), kExcerptChars * 2));
  bool space = false;
  for (const QChar c : content) {
    if (c.isSpace()) {
      // A space is remembered here and added only when another character follows, so leading and
      // trailing blanks vanish and a run of them becomes one.
      space = !flat.isEmpty();
      continue;
    }
    // Control and direction marks would reorder or hide what follows.
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) continue;
    if (space) flat += u' ';
    space = false;
    flat += c;
    // One character past the limit is enough to know that the text must be cut, so a long message
    // is not walked to its end.
    if (flat.size() > kExcerptChars) break;
  }
  // Exactly 60 characters stay whole; from 61 on, the first 60 are kept and an ellipsis is added.
  if (flat.size() > kExcerptChars) flat = flat.left(kExcerptChars) + QChar(0x2026);
  return flat;
}

// An index past the end gives an empty string. Both texts are filled in by one arg() call, because
// in chained calls a "%2" typed in the message would be taken for a placeholder.
QString describe_restore_point(const std::vector<ChatMessage>& chat, size_t index) {
  if (index >= chat.size()) return QString();
  const ChatMessage& message = chat[index];
  if (message.role == ChatRole::User)
    return QStringLiteral("the moment before “%1” was sent%2").arg(message_excerpt(message.content), moment_of(message));
  // A reply is named by the request it answered.
  QString request;
  // Searches backwards from the message just before the reply. The test compares before it
  // decrements, so the unsigned counter stops at 0 without wrapping inside the loop. Tool results
  // also carry the user role and are passed over, as nobody typed them.
  for (size_t j = index; j-- > 0;) {
    if (chat[j].role == ChatRole::User && !chat[j].is_tool_result()) {
      request = message_excerpt(chat[j].content);
      break;
    }
  }
  if (request.isEmpty()) return QStringLiteral("the moment after a reply%1").arg(moment_of(message));
  return QStringLiteral("the moment after the reply to “%1”%2").arg(request, moment_of(message));
}

// For a user message the point lies before it was sent, for a reply after it was finished, hence
// the two different fields. Other roles have none.
std::optional<QString> restore_point_id(const ChatMessage& message) {
  std::optional<QString> id;
  if (message.role == ChatRole::Assistant) id = message.post_snapshot_id;
  else if (message.role == ChatRole::User) id = message.snapshot();
  if (id) id = id->trimmed();
  // An id of blanks alone is empty after trimming and counts as no point.
  if (!id || id->isEmpty()) return std::nullopt;
  return id;
}

// snapshot_id is an optional within an optional. An unset outer one means that nothing was
// recorded, which is not reported as a failure; an outer one that is set but holds no id means the
// snapshot was not made.
bool restore_point_never_made(const ChatMessage& message) {
  // Only a request the user sent gets a snapshot; a follow-up prompt or a
  // tool result the system wrote never has one, by design. A follow-up
  // stored before entries carried the flag is known by its opening.
  return message.role == ChatRole::User && !message.is_tool_result() && message.snapshot_id.has_value() &&
         !message.snapshot_id->has_value() &&
         !requirements::classify_followup_prompt(message.content).is_system_followup;
}

// Newest first and strictly before `end`: with five messages and an end of 3 it looks at 2, 1 and
// 0. An end beyond the chat is cut down to its size. The position is stored with the point, so the
// caller knows which message it belongs to.
std::vector<RestorePoint> earlier_restore_points(const std::vector<ChatMessage>& chat, size_t end,
                                                 const QString& snapshots_dir) {
  std::vector<RestorePoint> points;
  for (size_t j = std::min(end, chat.size()); j-- > 0;) {
    const std::optional<QString> id = restore_point_id(chat[j]);
    if (!id) continue;
    if (const std::optional<QString> path = snapshot_file_path(snapshots_dir, *id))
      points.push_back({j, chat[j].message_key, *path, describe_restore_point(chat, j)});
  }
  return points;
}

// The problem follows the description after a comma, so it must be a phrase as point_problem()
// gives it: "…, the moment before “fix it” was sent, is missing."
QString older_point_question(const QString& own_described, const QString& own_problem, const QString& older_described) {
  return QStringLiteral(
             "The restore point of this message, %1, %2.\n\n"
             "The nearest earlier one is %3. Going back to it also takes back the changes made after that moment, "
             "and the chat is cut there.\n\n"
             "Restore to that earlier point?")
      .arg(own_described, own_problem, older_described);
}

// `passed` holds the points that were turned down before the chosen one, listed in the order
// given. When it is empty the chosen point is the newest, and the warning about losing more than
// the last session's end is left out.
QString startup_restore_question(const std::vector<PassedPoint>& passed, const QString& chosen_described) {
  QString text = QStringLiteral("The last session left restore points of this project's files.\n\n");
  if (!passed.empty()) {
    text += QStringLiteral("The newest cannot be used:\n");
    for (const PassedPoint& point : passed) text += QStringLiteral("• %1 %2\n").arg(point.described, point.problem);
    text += QStringLiteral("\nThe newest usable one is %1. Going back to it takes back more than the last "
                           "session's end: the changes made after that moment are lost too.\n\n")
                .arg(chosen_described);
  } else {
    text += QStringLiteral("The newest is %1.\n\n").arg(chosen_described);
  }
  text += QStringLiteral(
      "Set the project's files back to it? Files changed since are overwritten and files created since are deleted.");
  return text;
}

namespace {

// Up to five names, then how many more.
QString named(const QStringList& paths) {
  // Seven paths give five names and " and 2 more"; five or fewer are all named with no tail.
  QString text = QStringList(paths.mid(0, kIncompleteNamed)).join(QStringLiteral(", "));
  if (paths.size() > kIncompleteNamed) text += QStringLiteral(" and %1 more").arg(paths.size() - kIncompleteNamed);
  return text;
}

}  // namespace

QString nothing_changed_text(const RestoreReport& report) {
  // An empty list means that no file had to be put back, so the text does not speak of any.
  if (report.put_back.isEmpty()) return QStringLiteral("%1. Nothing was changed.").arg(report.failure);
  return QStringLiteral("%1. The %2 file(s) already set back were put back as they were (%3); nothing was changed.")
      .arg(report.failure)
      .arg(report.put_back.size())
      .arg(named(report.put_back));
}

// Each group of files gets its sentence only when it has members. The promise about the next start
// rests on RestoreNotes::settle(), which keeps the note for this outcome.
QString restore_incomplete_text(const RestoreReport& report) {
  QString text = QStringLiteral("Restore incomplete: %1, and not every file could be put back.").arg(report.failure);
  if (!report.at_point.isEmpty())
    text += QStringLiteral(" Still at the restore point's version: %1.").arg(named(report.at_point));
  if (!report.removed_kept.isEmpty()) text += QStringLiteral(" Still removed: %1.").arg(named(report.removed_kept));
  if (!report.put_back.isEmpty()) text += QStringLiteral(" Put back as they were: %1.").arg(named(report.put_back));
  // Without a kept folder the path stays empty, and the sentence about the files' own versions is
  // left out.
  const QString where = report.kept ? QDir::toNativeSeparators(report.kept->path()) : QString();
  if (!where.isEmpty())
    text += QStringLiteral(" Their own versions are kept in %1; the next start offers to put them back.").arg(where);
  return text + QStringLiteral(" The chat and its restore points are kept.");
}

QString skipped_entries_line(const std::vector<SkippedEntry>& skipped) {
  if (skipped.empty()) return QString();
  QStringList each;
  // Path and reason are joined first, so that named() shortens them together while the count in
  // the message still covers all entries.
  for (const SkippedEntry& entry : skipped) each << QStringLiteral("%1 (%2)").arg(entry.path, entry.reason);
  return QStringLiteral("[WARNING] %1 file(s) of the restore point could not be restored and were left as they are: %2.")
      .arg(skipped.size())
      .arg(named(each));
}

}  // namespace zelo::session
