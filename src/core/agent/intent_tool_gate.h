#pragma once
// The intent gate of the model's tool calls: whether the intent of the
// request lets a tool run, and when it does not, a warning line in the chat
// and one count of blocked progress. The reply's intake asks it call by
// call; the terminal tool asks it again when a command that waited on the
// approval bar runs, under the intent of that moment.
//
// The explain-only intent may still run a terminal command that only lists
// or searches; that exemption judges the whole command and refuses anything
// that chains, redirects, opens a sub-shell or makes `find` act, so a
// harmless-looking start cannot carry a change into a read-only turn.
//
// Threads: the turn's worker thread (the intake) and the UI thread (an
// approved command); it holds no state of its own.
#include <QString>

#include "core/intent/intent_policy.h"

namespace zelo::turn {
class AgentState;
class AgentUiPort;
class CompletionServices;
}  // namespace zelo::turn

namespace zelo::agent {

class TurnQuality;

class IntentToolGate {
 public:
  IntentToolGate(turn::AgentState* state, turn::AgentUiPort* ui, turn::CompletionServices* completion,
                 TurnQuality* quality);

  // The policy of the intent last detected for the request (the fallback
  // policy when it cannot be built).
  intent::IntentPolicy current_policy() const;
  // True when the policy refuses the tool (reported); `command` is the
  // whole command of a terminal call (the exemption judges all of it).
  bool block(const intent::IntentPolicy& policy, const QString& tool, const QString& detail,
             const QString& command = QString()) const;
  // block() for a terminal call: the line names the command's first
  // kShownCommandChars characters, cut after every held secret is masked in
  // the whole command (the intake and an approved command alike).
  static constexpr int kShownCommandChars = 80;
  bool block_command(const intent::IntentPolicy& policy, const QString& tool, const QString& command) const;
  // Whether a command has none of the shapes that could change anything
  // beside listing: command separators, redirections, sub-shells or
  // `find` actions.
  static bool is_plain_listing_command(const QString& command);

 private:
  turn::AgentState* state_;
  turn::AgentUiPort* ui_;
  turn::CompletionServices* completion_;
  TurnQuality* quality_;
};

}  // namespace zelo::agent
