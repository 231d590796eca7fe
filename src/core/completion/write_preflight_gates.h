#pragma once
// The two gates every write of the agent passes before anything reaches
// the disk. Each takes the path as the model wrote it and the complete new
// content, and answers a reason: the empty text lets the write go on, any
// other text is the refusal. The gates only decide: they neither write,
// log a refusal nor touch the chat; the writer records a refusal as a
// blocked write (BlockedWriteRecovery).
//
// - The cut-off gate refuses web page sources that visibly end mid-way
//   (write_gate_rules.h).
// - The write preflight refuses content the code validator marks as broken
//   (invalid JSON, a Python syntax error, prompt text leaked into PHP), PHP
//   files that define a function twice or call a project helper defined
//   nowhere (the file itself, or functions.php, header.php and footer.php at
//   the project root), and, while a multi-page request is active, a listed
//   page without links to other pages, judged with its layout includes
//   inlined as the final validation sees it. An error in that navigation
//   step is logged and lets the write pass.
//
// In the unblocked mode both gates answer the empty text at once.
//
// Threads: whichever thread writes (the turn's worker, during streaming
// too). The gates keep no state; the code validator is the window's one
// preflight validator. Nothing here throws.
#include <QString>
#include <QStringList>
#include <functional>

namespace zelo::turn {
class AgentState;
}
namespace zelo::workspace {
class FileManager;
}

namespace zelo::completion {

class WritePreflightValidatorSlot;

struct WritePreflightGatesDeps {
  turn::AgentState* state = nullptr;         // the active request spec
  workspace::FileManager* files = nullptr;   // may be null: no file on disk
  WritePreflightValidatorSlot* validator = nullptr;  // may be null: no code check
  // The unblocked mode; empty reads the setting.
  std::function<bool()> unblocked_mode;
};

class WritePreflightGates {
 public:
  explicit WritePreflightGates(WritePreflightGatesDeps deps);

  QString _should_block_partial_web_recovery(const QString& file_path, const QString& content) const;
  QString _get_request_spec_write_block_reason(const QString& file_path, const QString& content) const;
  // Helper-like calls of a ".php" file that nothing known defines, in the
  // order of their lower-cased names, as written.
  QStringList _get_unknown_php_function_calls(const QString& file_path, const QString& content) const;

 private:
  bool unblocked() const;
  QString navigation_refusal(const QString& path, const QString& content) const;

  WritePreflightGatesDeps deps_;
};

}  // namespace zelo::completion
