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
}

namespace zelo::agent {

class AgentState;
class AgentUiPort;
class CompletionServices;
class FollowupController;
class PathKeys;
class ReadToolSteps;
class SearchReplaceFallback;
class TerminalToolSteps;
class TurnQuality;

struct ExecutorServices {
  AgentState* state = nullptr;
  session::ChatHistory* history = nullptr;
  AgentUiPort* ui = nullptr;
  workspace::FileManager* files = nullptr;
  CompletionServices* completion = nullptr;
  TurnQuality* quality = nullptr;
  FollowupController* followups = nullptr;
  PathKeys* keys = nullptr;
  SearchReplaceFallback* fallback = nullptr;
  TerminalToolSteps* terminal = nullptr;
  ReadToolSteps* reads = nullptr;
  // Where files the writes created are recorded (for a restore to an
  // earlier message); may be null.
  session::CreatedFilesLog* created_files = nullptr;
};

}  // namespace zelo::agent
