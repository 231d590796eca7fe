#pragma once
// What the reply executor asks of the read tool and its follow-ups: the
// reads of a reply (the repair read gate, the reads themselves, their
// results in the history and their follow-up), the verification and
// post-operation follow-up schedulers, whether todo lists are ignored
// during a repair follow-up, and the note that a search/replace was backed
// by an earlier read. The read tool implements it; until it lands
// NullReadToolSteps reads nothing and schedules nothing.
//
// Threads: called on the turn's worker thread under the turn lock.
#include <QString>
#include <vector>

#include "core/protocol/tool_params.h"

namespace zelo::agent {

struct ReplyCollections;

class ReadToolSteps {
 public:
  virtual ~ReadToolSteps() = default;
  // True while a follow-up runs that must not take a new todo list.
  virtual bool should_ignore_followup_todo_lists() = 0;
  // The read stage of a reply: `reply.read_requests` are the READ_FILE
  // calls' parameters in reply order (possibly none).
  virtual void run_read_stage(const ReplyCollections& reply) = 0;
  // The verification-driven follow-up, then the post-operation schedulers.
  virtual void handle_verification_driven_followup(const QString& reply_text) = 0;
  virtual void run_post_operation_followup_schedulers(const QString& reply_text) = 0;
  // A search/replace on `path` succeeded with `strategy` (may be empty).
  virtual void note_read_backed_search_replace_support(const QString& path, const QString& strategy) = 0;
};

class NullReadToolSteps final : public ReadToolSteps {
 public:
  bool should_ignore_followup_todo_lists() override { return false; }
  void run_read_stage(const ReplyCollections&) override {}
  void handle_verification_driven_followup(const QString&) override {}
  void run_post_operation_followup_schedulers(const QString&) override {}
  void note_read_backed_search_replace_support(const QString&, const QString&) override {}
};

}  // namespace zelo::agent
