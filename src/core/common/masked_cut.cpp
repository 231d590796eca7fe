/*
 * Masks a whole text first and cuts the result afterwards. The cutting functions go through
 * masked_whole, which fetches the mask held at that moment, and pass its result to the code point
 * helpers or to mid(). The window variant masks its two pieces separately.
 */
#include "core/common/masked_cut.h"

#include <memory>

#include "core/common/secret_mask.h"
#include "core/common/text_utils.h"

namespace zelo::common {

QString masked_whole(const QString& text) {
  if (text.isEmpty()) return text;
  const std::shared_ptr<const SecretMask> mask = held_secret_mask();
  return mask->empty() ? text : mask->apply(text);
}

QString masked_left(const QString& text, qsizetype max_chars) {
  if (max_chars <= 0) return QString();
  return cp_left(masked_whole(text), max_chars);
}

QString masked_truncate(const QString& text, qsizetype max_chars, const QString& suffix) {
  return cp_truncate(masked_whole(text), max_chars, suffix);
}

QString masked_right(const QString& text, qsizetype count) { return cp_slice_from_end(masked_whole(text), count); }

QString masked_slice(const QString& text, qsizetype start, qsizetype length) {
  const QString masked = masked_whole(text);
  if (length < 0) return cp_slice(masked, start);
  return cp_slice(masked, start, start + length);
}

QString masked_head_tail(const QString& text, qsizetype head, qsizetype tail, const QString& joint) {
  const QString masked = masked_whole(text);
  // With head 3 and tail 2, five code points come back whole; six lose one to the joint.
  if (cp_length(masked) <= head + tail) return masked;
  return cp_left(masked, head) + joint + cp_slice_from_end(masked, tail);
}

QString masked_head_tail_of_windows(const QString& head_window, const QString& tail_window, qsizetype head,
                                    qsizetype tail, const QString& joint) {
  // No length check here: the joint is added even to a short text, so the caller must know the
  // whole exceeds head + tail.
  return masked_left(head_window, head) + joint + masked_right(tail_window, tail);
}

// The part of a path (held_secrets.h) takes the same road.
QString masked_part(const QString& whole, qsizetype from, qsizetype length) {
  // Counts UTF-16 units, not code points.
  return masked_whole(whole).mid(from, length);
}

}  // namespace zelo::common
