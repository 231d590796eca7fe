#include "core/agent/cutoff_continuations.h"

#include <spdlog/spdlog.h>

#include "core/agent/agent_state.h"
#include "core/agent/chat_engine.h"
#include "core/common/text_utils.h"

namespace zelo::agent {

QString BasicCutoffContinuations::build_truncation_response_tail(const QString& reply) {
  return common::cp_slice_from_end(reply, 600);
}

QString BasicCutoffContinuations::continuation_prompt(const CutoffCapture& capture) {
  const QString opening =
      capture.kind == CutoffKind::length_limit
          ? QStringLiteral(
                "Your previous response was cut off due to length limit. Here is the END of your last output:")
          : QStringLiteral(
                "Your previous response was cut off (smart cutoff to prevent broken output). Here is the "
                "END of your last output:");
  return opening + QStringLiteral("\n\n---LAST_OUTPUT_TAIL---\n") + capture.response_tail +
         QStringLiteral("\n---END_TAIL---\n\n") + capture.completed_files_note + capture.next_hint;
}

FollowupBody BasicCutoffContinuations::continuation_body(CutoffCapture capture) {
  return [this, capture = std::move(capture)](const FollowupLaunch& launch) {
    const bool length = capture.kind == CutoffKind::length_limit;
    if (state_.continuation_stop_requested()) {
      spdlog::info(length ? "Continuation cancelled - explicit stop requested"
                          : "Cutoff continuation cancelled - explicit stop requested");
      return;
    }
    if (launch.ticket().generation != state_.request_generation()) {
      spdlog::info("Stale cut-off continuation dropped: a newer request has started");
      return;
    }
    try {
      engine_.stop_event().clear();
      launch.enter_turn(continuation_prompt(capture));
    } catch (const std::exception& e) {
      spdlog::error("{}: {}", length ? "Continuation error" : "Continuation error (cutoff)", e.what());
    }
  };
}

}  // namespace zelo::agent
