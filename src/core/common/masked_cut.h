#pragma once
// Mask whole, then cut: the one way a text that is shown, stored, logged or
// sent is shortened.
//
// A cut made first can leave the beginning or the end of a key behind, and
// the mask no longer knows a part of a key for one. So every secret the
// application holds at this moment (held_secrets.h) is masked in the whole
// text, in every spelling the mask knows, and only then is the masked text
// cut. Masking keeps the length in UTF-16 units, so a cut of the masked text
// keeps what a cut of the text itself would have kept, with the key's
// characters as "*".
//
// Cuts count code points (a surrogate pair is never split), as the text
// helpers of text_utils.h do. Any thread: each call reads the held mask
// once.
#include <QString>

#include "core/common/held_secrets.h"

namespace zelo::common {

// The text with every held secret masked (the text itself when none is
// held).
QString masked_whole(const QString& text);

// The first `max_chars` code points of the masked text.
QString masked_left(const QString& text, qsizetype max_chars);
// The masked text, or its first `max_chars` code points followed by
// `suffix` when it is longer.
QString masked_truncate(const QString& text, qsizetype max_chars, const QString& suffix = QString());
// The last `count` code points of the masked text.
QString masked_right(const QString& text, qsizetype count);
// The masked text from code point `start` on (to its end, or `length` code
// points).
QString masked_slice(const QString& text, qsizetype start, qsizetype length = -1);
// The masked text when it has at most head + tail code points; else its
// first `head` code points, `joint`, and its last `tail` code points.
QString masked_head_tail(const QString& text, qsizetype head, qsizetype tail, const QString& joint);

// A long text kept in two windows, when only its beginning and its end are
// wanted (a command's flood of output): `head_window` is the text's
// beginning and `tail_window` its end, each reaching kMaskedCutMargin UTF-16
// units past the cut it is kept for, so a key (in any spelling short of the
// margin) that the cut runs through lies whole in the window and is masked
// there. Gives masked_head_tail's text of the whole.
inline constexpr qsizetype kMaskedCutMargin = 32 * 1024;
QString masked_head_tail_of_windows(const QString& head_window, const QString& tail_window, qsizetype head,
                                    qsizetype tail, const QString& joint);

}  // namespace zelo::common
