/*
 * Shortens the user's request for prompts, tests its wording for a single HTML file and tidies
 * task texts. The functions hold no state and strip white space with the same helper.
 */
#include "core/turn/original_request_context.h"

#include <algorithm>

#include "core/common/masked_cut.h"
#include "core/common/text_utils.h"

namespace zelo::turn {

QString _get_original_request_context(const QString& original_user_request, int64_t max_chars,
                                      int64_t budget_chars) {
  const QString text = common::py_strip(original_user_request);
  if (text.isEmpty()) return text;
  const int64_t limit = max_chars > 0 ? max_chars : budget_chars;
  // When neither maximum is above 0, the text is returned uncut.
  if (limit <= 0 || common::cp_length(text) <= limit) return text;
  const int64_t half = limit / 2;
  // A limit of 100 gives a half of 50 and a tail of 45, leaving 5 for the separator. A limit of 8
  // would give -1, so the tail becomes 0 and only the head and separator remain.
  const int64_t tail = std::max<int64_t>(0, limit - half - kRequestCutSeparatorLength);
  return common::py_rstrip(common::masked_left(text, half)) + QStringLiteral("\n...\n") +
         common::py_lstrip(tail > 0 ? common::masked_right(text, tail) : QString());
}

bool _is_single_file_placeholder_request(const QString& original_user_request) {
  const QString lower = common::py_lower(original_user_request);
  // A cue alone, such as "single page", is not enough without "html".
  if (lower.isEmpty() || !lower.contains(QLatin1String("html"))) return false;
  static const char* const kCues[] = {"tek html", "tek dosya", "single page", "single-page", "single file"};
  return std::any_of(std::begin(kCues), std::end(kCues),
                     [&](const char* cue) { return lower.contains(QLatin1String(cue)); });
}

QStringList _normalize_tasks_for_request(const QStringList& tasks) {
  QStringList out;
  for (const QString& task : tasks) {
    const QString trimmed = common::py_strip(task);
    if (!trimmed.isEmpty()) out << trimmed;
  }
  return out;
}

}  // namespace zelo::turn
