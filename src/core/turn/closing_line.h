#pragma once
// The line that closes a request the model reported done: "completed
// successfully" only when every edit, write and command of the request did
// what it said. Otherwise it names those that did not, with why in a few
// words: the edits of files that did not land (a write refused, a path
// blocked, a search/replace not applied, a file left cut short by a reply
// cut off inside it) and the commands that were refused (disabled,
// dangerous, against the request's intent, a loop, rejected by the user)
// and not run since, and the commands still waiting for the user's
// approval (not done either).
//
// When the finalisation marked the todo list done, its line comes right
// before: "✅ All tasks marked as completed" in success colour only when the
// closing line says "successfully", else a neutral line.
//
// While a reply's calls are carried out the lines wait until its commands
// were handed over (hold_closing_line, release_closing_line): the reply
// that says it is done also runs its commands after the completion stage.
//
// Pure over the request's record; any thread.
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelo::turn {

struct RequestScope;
class AgentState;

struct ClosingLine {
  QString text;
  QString tag;
};
ClosingLine closing_line(const RequestScope& request);
// True when every edit of the request landed and every command ran (none
// refused, none waiting): what the lines may call a success.
bool request_all_done(const RequestScope& request);
// The todo list's line (when `marked` holds the finalisation's message)
// followed by the closing line.
std::vector<ClosingLine> closing_lines(const RequestScope& request, const std::optional<QString>& marked);

// A command refused before it ran (why in a few words), kept for the line
// until the same command runs.
void note_refused_command(AgentState& state, const QString& command, const QString& why);
void note_command_ran(AgentState& state, const QString& command);
// A command waiting for the user's approval, kept for the line until it is
// answered: approved (it then runs, or is refused as any other), or
// rejected (kept as a command that did not run). Only while `generation`
// is still the request's: an answer to an earlier request's command leaves
// this one's line alone.
void note_command_awaiting(AgentState& state, const QString& command);
void note_command_answered(AgentState& state, const QString& command, uint64_t generation, bool approved);

// The finalisation's side: true when the lines wait for the reply's
// commands (they are then written after release_closing_line), false when
// the caller writes them now. `marked`: the message, when the todo list
// was marked done.
bool defer_closing_line(AgentState& state, const std::optional<QString>& marked = std::nullopt);
// The reply executor's side: from the completion stage on, a closing line
// waits; after the commands were handed over, the lines that waited, if
// any (empty when none did).
void hold_closing_line(AgentState& state);
std::vector<ClosingLine> release_closing_line(AgentState& state);

}  // namespace zelo::turn
