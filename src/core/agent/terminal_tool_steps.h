#pragma once
// What the reply executor asks of the model's terminal tool: noting the
// files an accepted command will write, running the reply's commands, and
// the follow-up of a reply that only ran commands. The terminal tool
// implements it; until it lands NullTerminalToolSteps runs nothing.
//
// Threads: called on the turn's worker thread under the turn lock;
// implementations post UI work themselves.
#include <QString>
#include <QStringList>

namespace zelo::agent {

struct ReplyCollections;

class TerminalToolSteps {
 public:
  virtual ~TerminalToolSteps() = default;
  // An accepted TERMINAL call, before it runs: notes the files it writes.
  virtual void track_setcontent_files_from_command(const QString& command) = 0;
  // Runs (or puts up for approval) the reply's accepted commands in order.
  virtual void process_terminal_commands(const QStringList& commands) = 0;
  // The follow-up of a reply whose only actions were commands; `reply`
  // holds everything the run collected (todo lists possibly dropped).
  virtual void handle_terminal_only_followup(const ReplyCollections& reply) = 0;
};

class NullTerminalToolSteps final : public TerminalToolSteps {
 public:
  void track_setcontent_files_from_command(const QString&) override {}
  void process_terminal_commands(const QStringList&) override {}
  void handle_terminal_only_followup(const ReplyCollections&) override {}
};

}  // namespace zelo::agent
