#pragma once
// The guards of whole replies from the local model server: size clipping,
// thought clipping and loop detection.
//
// A reply longer than the limit is clipped at a natural boundary (the last
// line break or sentence end inside a headroom past the limit, else the last
// blank, else the hard end of the headroom) and gets the clip note; a reply
// that ends on such a boundary within the headroom stays whole. Each
// <thought> block is clipped the same way to the thought limit and ends in
// "..."; text outside the blocks and an unclosed block are never touched.
// Positions count code points, so a clip never splits a character.
//
// Loop detection records every reply it is asked about (the last
// `max_history_size`) and reports a loop for three identical replies, two
// very similar ones, a cyclic pattern, a command word named three times in
// one reply, or the same file read twice in one reply. The engine empties
// the history when it acts on a loop.
//
// Threads: the history sits under the guards' lock, so two callers may ask
// at once; the clipping operations have no state.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/engine_seams.h"

namespace zelo::engine {

struct ResponseLimits {
  int64_t max_history_size = 10;       // replies kept for loop detection
  int64_t max_response_chars = 16384;  // reply clipping
  int64_t max_thought_chars = 120;     // thought clipping

  // max(120, min(400, max_response_chars / 150)).
  static int64_t thought_limit_for(int64_t max_response_chars);
};

class ResponseGuards final : public BehaviorControls {
 public:
  explicit ResponseGuards(ResponseLimits limits = {});

  QString enforce_response_limits(const QString& reply) override;
  QString enforce_thought_limit(const QString& reply) override;
  bool detect_loop(const QString& reply) override;
  void reset_response_history() override;
  QString loop_recovery_message() override;

  // The recorded replies, oldest first.
  QStringList response_history() const;
  const ResponseLimits& limits() const { return limits_; }

  // Jaccard similarity of the lower-cased word sets (1.0 for equal texts,
  // 0.0 when either is empty).
  static double _calculate_similarity(const QString& a, const QString& b);
  // The clip position (a code point index) between the soft and the hard
  // limit: just after the last boundary character of that window, else at
  // its last blank, else its end.
  static qsizetype _find_soft_truncation_boundary(const QString& text, qsizetype soft_limit, qsizetype hard_limit);
  static size_t soft_truncation_boundary(const std::u32string& text, int64_t soft_limit, int64_t hard_limit);

 private:
  const ResponseLimits limits_;
  mutable std::mutex mutex_;
  std::vector<QString> response_history_;
};

}  // namespace zelo::engine
