#pragma once
// The masking of a text that arrives in pieces (a reply while it streams):
// each piece is masked together with what came before it, so a secret split
// across two pieces is found whole; the end of the text that may still be
// the beginning of a secret's spelling is held back until what follows
// settles it, or the text ends. In ordinary text nothing, or a few
// characters, wait for the next piece.
//
// At most kMaxHeldChars wait: a spelling longer than that (only a run of
// tens of thousands of backslashes or zeros makes one) is let through in
// part. One reader at a time (the stream's).
#include <QString>

#include "core/common/secret_mask.h"

namespace zelo::common {

class StreamedTextMask {
 public:
  static constexpr qsizetype kMaxHeldChars = 64 * 1024;

  explicit StreamedTextMask(SecretMask mask) : mask_(std::move(mask)) {}

  // What is settled of the text so far, masked; empty while all of it
  // waits.
  QString push(const QString& piece);
  // The rest, masked: the text has ended.
  QString finish();
  // Characters waiting for what follows.
  qsizetype held() const { return held_.size(); }

 private:
  SecretMask mask_;
  QString held_;
};

}  // namespace zelo::common
