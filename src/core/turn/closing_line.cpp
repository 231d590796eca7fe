#include "core/turn/closing_line.h"

#include <QStringList>

#include "core/common/masked_cut.h"
#include "core/turn/agent_state.h"

namespace zelo::turn {
namespace {

// At most three of `failed` named, "path (why)", then how many more.
QString named(const std::map<QString, QString>& failed) {
  QStringList names;
  for (const auto& [what, why] : failed) {
    if (names.size() == 3) break;
    names << QStringLiteral("%1 (%2)").arg(what, why);
  }
  if (failed.size() > 3) names << QStringLiteral("%1 more").arg(failed.size() - 3);
  return names.join(QStringLiteral(", "));
}

// A command as the line quotes it: masked whole, then cut.
QString quoted(const QString& command) {
  return QStringLiteral("“%1”").arg(common::masked_truncate(command, 80, QStringLiteral("…")));
}

}  // namespace

ClosingLine closing_line(const RequestScope& request) {
  if (request.failed_edits.empty() && request.failed_commands.empty())
    return {QStringLiteral("\n🛑 AI generation stopped: All tasks completed successfully.\n"), QStringLiteral("system")};
  QStringList parts;
  if (!request.failed_edits.empty())
    parts << QStringLiteral("%1 edit(s) of files did not land: %2")
                 .arg(request.failed_edits.size())
                 .arg(named(request.failed_edits));
  if (!request.failed_commands.empty()) {
    std::map<QString, QString> commands;
    for (const auto& [command, why] : request.failed_commands) commands[quoted(command)] = why;
    parts << QStringLiteral("%1 command(s) did not run: %2").arg(request.failed_commands.size()).arg(named(commands));
  }
  return {QStringLiteral("\n🛑 AI generation stopped: the model reported its tasks done, but %1.\n")
              .arg(parts.join(QStringLiteral("; and "))),
          QStringLiteral("warning")};
}

void note_refused_command(AgentState& state, const QString& command, const QString& why) {
  const QString key = command.trimmed();
  state.update_request([&](RequestScope& request) { request.failed_commands[key] = why; });
}

void note_command_ran(AgentState& state, const QString& command) {
  const QString key = command.trimmed();
  state.update_request([&](RequestScope& request) { request.failed_commands.erase(key); });
}

bool defer_closing_line(AgentState& state) {
  bool held = false;
  state.update_reply([&](ReplyScope& reply) {
    held = reply.closing_line_held;
    if (held) reply.closing_line_due = true;
  });
  return held;
}

void hold_closing_line(AgentState& state) {
  state.update_reply([](ReplyScope& reply) {
    reply.closing_line_held = true;
    reply.closing_line_due = false;
  });
}

bool release_closing_line(AgentState& state) {
  bool due = false;
  state.update_reply([&](ReplyScope& reply) {
    due = reply.closing_line_due;
    reply.closing_line_held = false;
    reply.closing_line_due = false;
  });
  return due;
}

}  // namespace zelo::turn
