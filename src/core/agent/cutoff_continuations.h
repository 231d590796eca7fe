#pragma once
// What the turn needs when it cuts a reply (the model's output limit or the
// smart cut-off): the tail of the reply its continuation quotes, the hint
// that closes the continuation prompt (building it may save a partly
// written file), the body of the continuation follow-up, and the notice
// when the request's continuations are used up.
//
// CutoffContinuationTurns is the one implementation: its body gives up on
// a stop request or once a newer request has started, empties the read
// memory, counts bodies in a row that found no new written file, and
// enters a turn with one of three prompts: the next task when the cut
// reply repeated a finished file (a stale duplicate), the next task when
// the cut call named no reliable target, or otherwise the continuation
// prompt quoting the cut output with the state of the work.
//
// Threads: the tail and the hint are built on the turn's worker thread
// while the stream is cut; the body runs on its continuation thread and
// reaches shared state only through its owners (AgentState, the
// completion services, the follow-up controller) before it waits for the
// turn lock.
#include <QString>
#include <QStringList>
#include <optional>

#include "core/agent/cutoff_ports.h"
#include "core/agent/followup_controller.h"

namespace zelo::turn {
class AgentState;
class CompletionServices;
}

namespace zelo::agent {

class ChatEngine;
class TruncationRecovery;

enum class CutoffKind { length_limit, smart_cutoff };

// What the turn captures at the cut and hands to the body.
struct CutoffCapture {
  CutoffKind kind = CutoffKind::length_limit;
  QString response_tail;
  QString completed_files_note;
  QString next_hint;
  QStringList completed_files;
  std::optional<QString> incomplete_file;
  int written_files_before = 0;  // entries of the request's written files at the cut
};

class CutoffContinuations {
 public:
  virtual ~CutoffContinuations() = default;
  virtual QString build_truncation_response_tail(const QString& reply) = 0;
  // `reply` as shown; `written` as the model wrote it (a cut file is saved
  // from it).
  virtual QString build_truncation_next_hint(const QString& reply, const QString& written) = 0;
  virtual turn::FollowupBody continuation_body(CutoffCapture capture) = 0;
  // More continuations than the request allows: the user is told; none is
  // scheduled.
  virtual void handle_max_continuation_stop() = 0;
};

struct CutoffContinuationDeps {
  turn::AgentState* state = nullptr;
  ChatEngine* engine = nullptr;  // its stop event is cleared before the turn
  turn::CompletionServices* completion = nullptr;
  FollowupController* followups = nullptr;
  TruncationRecovery* recovery = nullptr;
  CutoffPorts ports;
};

class CutoffContinuationTurns final : public CutoffContinuations {
 public:
  explicit CutoffContinuationTurns(CutoffContinuationDeps deps);

  QString build_truncation_response_tail(const QString& reply) override;
  QString build_truncation_next_hint(const QString& reply, const QString& written) override;
  turn::FollowupBody continuation_body(CutoffCapture capture) override;
  void handle_max_continuation_stop() override;

  // The prompt the body enters its turn with, given the no-progress count
  // it measured; public for its own tests.
  QString build_body_prompt(const CutoffCapture& capture, int no_progress);
  // The continuation prompt: the opening for the kind of cut, the quoted
  // tail, the sections of the work's state and the rules.
  QString continuation_prompt(const CutoffCapture& capture, int no_progress);

 private:
  // The body's steps after its stop and staleness checks.
  void run_body(const CutoffCapture& capture, const turn::FollowupLaunch& launch);

  CutoffContinuationDeps deps_;
};

}  // namespace zelo::agent
