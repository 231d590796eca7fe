#pragma once
// What the turn needs when it cuts a reply (the model's output limit or the
// smart cut-off): the tail of the reply its continuation quotes, the hint
// that closes the continuation prompt (building it may save a partly
// written file), and the body of the continuation follow-up. The cut-off
// continuation issue implements it in full; BasicCutoffContinuations quotes
// the reply's end and asks the model to go on from there.
//
// Threads: the tail and the hint are built on the turn's worker thread
// while the stream is cut; the body runs on its continuation thread.
#include <QString>
#include <QStringList>
#include <optional>

#include "core/agent/followup_controller.h"

namespace zelo::agent {

class AgentState;
class ChatEngine;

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
  virtual QString build_truncation_next_hint(const QString& reply) = 0;
  virtual FollowupBody continuation_body(CutoffCapture capture) = 0;
};

class BasicCutoffContinuations final : public CutoffContinuations {
 public:
  BasicCutoffContinuations(AgentState& state, ChatEngine& engine) : state_(state), engine_(engine) {}
  // The last 600 characters.
  QString build_truncation_response_tail(const QString& reply) override;
  QString build_truncation_next_hint(const QString&) override { return {}; }
  // Gives up on a stop request; otherwise clears the stop event and enters
  // a turn with the continuation prompt: the opening for the kind of cut,
  // the quoted tail, the written-files note and the hint.
  FollowupBody continuation_body(CutoffCapture capture) override;

  static QString continuation_prompt(const CutoffCapture& capture);

 private:
  AgentState& state_;
  ChatEngine& engine_;
};

}  // namespace zelo::agent
