/*
 * Records how a request's commands fared and turns that record into its closing transcript lines.
 * The functions that note a command key it by its trimmed text, so a refusal, a run and an answer
 * of the same command meet in one entry. Between hold_closing_line and release_closing_line, a
 * finalisation that calls defer_closing_line leaves only a due mark and its message in the reply
 * scope. The release then builds the lines from the request as it stands at that moment.
 */
#include "core/turn/closing_line.h"

#include <QStringList>
#include <utility>

#include "core/common/masked_cut.h"
#include "core/turn/agent_state.h"

namespace zelo::turn {
namespace {

// At most three of `names`, then how many more.
QString listed(const QStringList& names) {
  QStringList shown = names.mid(0, 3);
  // Five names give the first three followed by "2 more"; exactly three get no suffix.
  if (names.size() > 3) shown << QStringLiteral("%1 more").arg(names.size() - 3);
  return shown.join(QStringLiteral(", "));
}

// Each of `failed` as "path (why)".
QString named(const std::map<QString, QString>& failed) {
  QStringList names;
  // The two-argument arg fills both places in one pass, so a "%2" inside a path is kept as text.
  for (const auto& [what, why] : failed) names << QStringLiteral("%1 (%2)").arg(what, why);
  return listed(names);
}

// A command as the line quotes it: masked whole, then cut.
QString quoted(const QString& command) {
  // Masking comes before the cut because a secret cut in half might no longer be recognised and
  // masked.
  return QStringLiteral("“%1”").arg(common::masked_truncate(command, 80, QStringLiteral("…")));
}

}  // namespace

bool request_all_done(const RequestScope& request) {
  return request.failed_edits.empty() && request.failed_commands.empty() && request.awaiting_commands.empty();
}

ClosingLine closing_line(const RequestScope& request) {
  if (request_all_done(request))
    return {QStringLiteral("\n🛑 AI generation stopped: All tasks completed successfully.\n"), QStringLiteral("system")};
  QStringList parts;
  if (!request.failed_edits.empty())
    parts << QStringLiteral("%1 edit(s) of files did not land: %2")
                 .arg(request.failed_edits.size())
                 .arg(named(request.failed_edits));
  if (!request.failed_commands.empty()) {
    std::map<QString, QString> commands;
    // Commands that look the same once masked and cut share one key here, and the last reason
    // wins. The count below is therefore taken from the request's own map.
    for (const auto& [command, why] : request.failed_commands) commands[quoted(command)] = why;
    parts << QStringLiteral("%1 command(s) did not run: %2").arg(request.failed_commands.size()).arg(named(commands));
  }
  if (!request.awaiting_commands.empty()) {
    QStringList commands;
    for (const QString& command : request.awaiting_commands) commands << quoted(command);
    parts << QStringLiteral("%1 command(s) await your approval in the terminal panel, not run yet: %2")
                 .arg(request.awaiting_commands.size())
                 .arg(listed(commands));
  }
  return {QStringLiteral("\n🛑 AI generation stopped: the model reported its tasks done, but %1.\n")
              .arg(parts.join(QStringLiteral("; and "))),
          QStringLiteral("warning")};
}

std::vector<ClosingLine> closing_lines(const RequestScope& request, const std::optional<QString>& marked) {
  const ClosingLine closing = closing_line(request);
  if (!marked) return {closing};
  // The list's items are marked, but when the request did not all happen
  // the line says what was marked without a success mark.
  ClosingLine todo =
      request_all_done(request)
          ? ClosingLine{QStringLiteral("✅ All tasks marked as completed: %1\n").arg(*marked), QStringLiteral("success")}
          : ClosingLine{QStringLiteral("📋 The todo list's tasks were marked as completed: %1\n").arg(*marked),
                        QStringLiteral("system")};
  return {todo, closing};
}

void note_refused_command(AgentState& state, const QString& command, const QString& why) {
  const QString key = command.trimmed();
  // A repeated refusal of the same command overwrites the earlier reason, so it counts once.
  state.update_request([&](RequestScope& request) { request.failed_commands[key] = why; });
}

void note_command_ran(AgentState& state, const QString& command) {
  const QString key = command.trimmed();
  // Erasing a command that was never refused changes nothing.
  state.update_request([&](RequestScope& request) { request.failed_commands.erase(key); });
}

void note_command_awaiting(AgentState& state, const QString& command) {
  const QString key = command.trimmed();
  state.update_request([&](RequestScope& request) { request.awaiting_commands.insert(key); });
}

void note_command_answered(AgentState& state, const QString& command, uint64_t generation, bool approved) {
  if (state.request_generation() != generation) return;
  const QString key = command.trimmed();
  state.update_request([&](RequestScope& request) {
    // Approval only ends the waiting; a rejection moves the command to the failed ones, so the
    // request still does not count as all done.
    request.awaiting_commands.erase(key);
    if (!approved) request.failed_commands[key] = QStringLiteral("rejected by you");
  });
}

bool defer_closing_line(AgentState& state, const std::optional<QString>& marked) {
  bool held = false;
  state.update_reply([&](ReplyScope& reply) {
    held = reply.closing_line_held;
    if (held) {
      reply.closing_line_due = true;
      // A later deferral replaces the earlier message, even with none.
      reply.closing_marked_message = marked;
    }
  });
  return held;
}

void hold_closing_line(AgentState& state) {
  state.update_reply([](ReplyScope& reply) {
    reply.closing_line_held = true;
    // A line left due by an earlier hold must not come out at this one's release.
    reply.closing_line_due = false;
    reply.closing_marked_message.reset();
  });
}

std::vector<ClosingLine> release_closing_line(AgentState& state) {
  bool due = false;
  std::optional<QString> marked;
  state.update_reply([&](ReplyScope& reply) {
    due = reply.closing_line_due;
    marked = std::exchange(reply.closing_marked_message, std::nullopt);
    reply.closing_line_held = false;
    reply.closing_line_due = false;
  });
  if (!due) return {};
  return closing_lines(state.request(), marked);
}

}  // namespace zelo::turn
