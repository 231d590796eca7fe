#include "core/session/restore_points.h"

#include <QDateTime>

#include "core/session/session_files.h"
#include "core/session/session_records.h"

namespace zelo::session {
namespace {

constexpr int kExcerptChars = 60;
constexpr int kIncompleteNamed = 5;

QString moment_of(const ChatMessage& message) {
  const QString when = restore_moment(message.timestamp.value_or(0));
  return when.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(when);
}

}  // namespace

QString restore_moment(double epoch_seconds) {
  if (!(epoch_seconds > 0)) return QString();
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(epoch_seconds * 1000.0))
      .toLocalTime()
      .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

PointCheck check_restore_point(const QString& path) {
  PointCheck check;
  if (!session_path_present(path)) return check;
  common::Result<SnapshotIndex> index = read_snapshot_index(path);
  if (!index) {
    check.state = PointState::Unreadable;
    check.error = index.error();
    return check;
  }
  check.state = index->holds_files() ? PointState::Available : PointState::Empty;
  check.index = std::move(*index);
  return check;
}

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
  return QString();
}

QString message_excerpt(const QString& content) {
  QString flat;
  flat.reserve(std::min<qsizetype>(content.size(), kExcerptChars * 2));
  bool space = false;
  for (const QChar c : content) {
    if (c.isSpace()) {
      space = !flat.isEmpty();
      continue;
    }
    // Control and direction marks would reorder or hide what follows.
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) continue;
    if (space) flat += u' ';
    space = false;
    flat += c;
    if (flat.size() > kExcerptChars) break;
  }
  if (flat.size() > kExcerptChars) flat = flat.left(kExcerptChars) + QChar(0x2026);
  return flat;
}

QString describe_restore_point(const std::vector<ChatMessage>& chat, size_t index) {
  if (index >= chat.size()) return QString();
  const ChatMessage& message = chat[index];
  if (message.role == ChatRole::User)
    return QStringLiteral("the moment before “%1” was sent%2").arg(message_excerpt(message.content), moment_of(message));
  // A reply is named by the request it answered.
  QString request;
  for (size_t j = index; j-- > 0;) {
    if (chat[j].role == ChatRole::User && !chat[j].is_tool_result()) {
      request = message_excerpt(chat[j].content);
      break;
    }
  }
  if (request.isEmpty()) return QStringLiteral("the moment after a reply%1").arg(moment_of(message));
  return QStringLiteral("the moment after the reply to “%1”%2").arg(request, moment_of(message));
}

std::optional<QString> restore_point_id(const ChatMessage& message) {
  std::optional<QString> id;
  if (message.role == ChatRole::Assistant) id = message.post_snapshot_id;
  else if (message.role == ChatRole::User) id = message.snapshot();
  if (id) id = id->trimmed();
  if (!id || id->isEmpty()) return std::nullopt;
  return id;
}

bool restore_point_never_made(const ChatMessage& message) {
  return message.role == ChatRole::User && message.snapshot_id.has_value() && !message.snapshot_id->has_value();
}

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

QString older_point_question(const QString& own_described, const QString& own_problem, const QString& older_described) {
  return QStringLiteral(
             "The restore point of this message, %1, %2.\n\n"
             "The nearest earlier one is %3. Going back to it also takes back the changes made after that moment, "
             "and the chat is cut there.\n\n"
             "Restore to that earlier point?")
      .arg(own_described, own_problem, older_described);
}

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

QString restore_incomplete_line(const QStringList& failed) {
  QString named = QStringList(failed.mid(0, kIncompleteNamed)).join(QStringLiteral(", "));
  if (failed.size() > kIncompleteNamed) named += QStringLiteral(" and %1 more").arg(failed.size() - kIncompleteNamed);
  return QStringLiteral(
             "[WARNING] Restore incomplete: %1 file(s) could not be written or removed: %2. "
             "The chat and its restore points are kept; fix the cause and press ↺ again.")
      .arg(failed.size())
      .arg(named);
}

}  // namespace zelo::session
