#pragma once
// The line that closes a request the model reported done: "completed
// successfully" only when every edit, write and command of the request did
// what it said. Otherwise it names those that did not, with why in a few
// words: the edits of files that did not land (a write refused, a path
// blocked, a search/replace not applied, a file left cut short by a reply
// cut off inside it) and the commands that were refused (disabled,
// dangerous, against the request's intent, a loop) and not run since.
//
// While a reply's calls are carried out the line waits until its commands
// were handed over (hold_closing_line, release_closing_line): the reply
// that says it is done also runs its commands after the completion stage.
//
// Pure over the request's record; any thread.
#include <QString>

namespace zelo::turn {

struct RequestScope;
class AgentState;

struct ClosingLine {
  QString text;
  QString tag;
};
ClosingLine closing_line(const RequestScope& request);

// A command refused before it ran (why in a few words), kept for the line
// until the same command runs.
void note_refused_command(AgentState& state, const QString& command, const QString& why);
void note_command_ran(AgentState& state, const QString& command);

// The finalisation's side: true when the line waits for the reply's
// commands (it is then written by release_closing_line), false when the
// caller writes it now.
bool defer_closing_line(AgentState& state);
// The reply executor's side: from the completion stage on, a closing line
// waits; after the commands were handed over, the line that waited, if
// any.
void hold_closing_line(AgentState& state);
bool release_closing_line(AgentState& state);

}  // namespace zelo::turn
