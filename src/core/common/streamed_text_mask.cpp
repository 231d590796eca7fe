/*
 * Each push masks the waiting tail together with the new piece, releases the settled front and
 * keeps the rest.
 */
#include "core/common/streamed_text_mask.h"

namespace zelo::common {

QString StreamedTextMask::push(const QString& piece) {
  if (mask_.empty()) return piece;
  held_ += piece;
  SecretMask::Settled settled = mask_.settle(held_);
  qsizetype open = settled.open_from;
  if (held_.size() - open > kMaxHeldChars) open = held_.size() - kMaxHeldChars;
  // One index cuts masked and raw text alike, so masking must keep positions aligned.
  QString out = settled.masked.left(open);
  held_.remove(0, open);
  return out;
}

QString StreamedTextMask::finish() {
  QString out = mask_.apply(held_);
  held_.clear();
  return out;
}

}  // namespace zelo::common
