#pragma once
// The collaborators of the reply executor and its parts (tool intake,
// search/replace applier), handed over in one record. Every pointer is
// required except `files` (no workspace: nothing is read or written) and
// `followups` (no follow-up can start).
#include <QString>

namespace zelo::session {
class CreatedFilesLog;
class ChatHistory;
}
namespace zelo::workspace {
class FileManager;
class TurnFileBaseline;
}

namespace zelo::turn {
class AgentState;
class AgentUiPort;
class CompletionServices;
class PathKeys;
}

namespace zelo::agent {

class FollowupController;
class ReadToolSteps;
class SearchReplaceFallback;
class TerminalToolSteps;
class TurnQuality;

struct ExecutorServices {
  turn::AgentState* state = nullptr;
  session::ChatHistory* history = nullptr;
  turn::AgentUiPort* ui = nullptr;
  workspace::FileManager* files = nullptr;
  turn::CompletionServices* completion = nullptr;
  TurnQuality* quality = nullptr;
  FollowupController* followups = nullptr;
  turn::PathKeys* keys = nullptr;
  SearchReplaceFallback* fallback = nullptr;
  TerminalToolSteps* terminal = nullptr;
  ReadToolSteps* reads = nullptr;
  // Where files the writes created are recorded (for a restore to an
  // earlier message); may be null.
  session::CreatedFilesLog* created_files = nullptr;
  // What each file held at the restore point and after the model's own
  // writes and reads; a whole-file write of a file changed since by someone
  // else is refused. May be null (nothing judged).
  workspace::TurnFileBaseline* baseline = nullptr;
};

}  // namespace zelo::agent
