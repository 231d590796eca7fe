/*
 * Clips over-long replies and thought blocks and reports replies that repeat themselves. Both
 * clipping methods turn the text into UTF-32, let soft_truncation_boundary choose the cut and
 * finish with clipped_prefix; they differ in the headroom and in the text they append. detect_loop
 * is where the history grows: it stores the reply and copies the last three under the lock, then
 * compares and logs on the copies. Its later checks, for command words and file reads, look at the
 * current reply alone.
 */
#include "core/engine/response_guards.h"

#include <algorithm>
#include <set>

#include "core/common/regex_factory.h"
#include "core/common/text_utils.h"
#include "core/protocol/engine_reply_texts.h"
#include "core/logging/log.h"

namespace zelo::engine {

namespace {

std::shared_ptr<spdlog::logger> guards_log() {
  static const auto logger = logging::get_logger("core.response_guards");
  return logger;
}

// The command words watched by loop detection, in checking order.
const char* const kCommandWords[] = {"READ_FILE", "SEARCH_REPLACE", "WRITE_FILE", "RUN_TERMINAL"};
// Counted per word: two READ_FILE and two WRITE_FILE in one reply stay below the limit, three
// READ_FILE reach it.
constexpr int kCommandRepeatLimit = 3;

// Closing brackets count as ends too, so a clip can stop just after a tag, a JSON object or a
// call. Commas and colons do not.
bool is_boundary_char(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r':
    case U'.':
    case U'!':
    case U'?':
    case U';':
    case U'>':
    case U'}':
    case U']':
    case U')':
      return true;
    default:
      return false;
  }
}

// Non-overlapping occurrences of `word` in `text`.
int count_occurrences(const QString& text, const QString& word) {
  // The search resumes behind the whole match, which is why matches cannot overlap. The word must
  // not be empty, or the step would be zero and the loop would not end.
  int count = 0;
  for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + word.size())) ++count;
  return count;
}

// The text up to `cut` code points with trailing white space removed.
QString clipped_prefix(const std::u32string& text, size_t cut) {
  return common::py_rstrip(QString::fromStdU32String(text.substr(0, cut)));
}

}  // namespace

// The division drops the remainder: 16384 / 150 gives 109 and is raised to 120, 45000 gives 300,
// and 90000 gives 600 and is lowered to 400.
int64_t ResponseLimits::thought_limit_for(int64_t max_response_chars) {
  return std::max<int64_t>(120, std::min<int64_t>(400, max_response_chars / 150));
}

ResponseGuards::ResponseGuards(ResponseLimits limits) : limits_(limits) {}

// Returns how many code points to keep. A negative soft limit reads as 0, and a hard limit below
// the soft one is raised to it. With "abc. def ghi", soft 2 and hard 8 the window is indexes 2 to
// 7; the last boundary character in it is the full stop at 3, so the result is 4.
size_t ResponseGuards::soft_truncation_boundary(const std::u32string& text, int64_t soft_limit, int64_t hard_limit) {
  if (text.empty()) return 0;
  const size_t start = static_cast<size_t>(std::max<int64_t>(0, soft_limit));
  const size_t end = std::min(text.size(), std::max(start, static_cast<size_t>(std::max<int64_t>(0, hard_limit))));
  if (end <= start) return end;
  // The test runs before the decrement, so i goes from end - 1 down to start and the unsigned
  // index cannot wrap when start is 0.
  for (size_t i = end; i-- > start;) {
    if (is_boundary_char(text[i])) return i + 1;
  }
  // Only reached without a boundary character. The blank itself is left out, hence i and not i +
  // 1.
  for (size_t i = end; i-- > start;) {
    if (common::py_isspace(text[i])) return i;
  }
  return end;
}

qsizetype ResponseGuards::_find_soft_truncation_boundary(const QString& text, qsizetype soft_limit,
                                                         qsizetype hard_limit) {
  return static_cast<qsizetype>(soft_truncation_boundary(text.toStdU32String(), soft_limit, hard_limit));
}

QString ResponseGuards::enforce_response_limits(const QString& reply) {
  const int64_t limit = limits_.max_response_chars;
  // Counting UTF-16 units first spares the conversion for short replies.
  if (reply.size() <= limit) return reply;
  // More UTF-16 units than the limit does not yet mean too long: 10000 emoji outside the basic
  // plane take 20000 units but count as 10000 here.
  const std::u32string text = reply.toStdU32String();
  const auto length = static_cast<int64_t>(text.size());
  if (length <= limit) return reply;

  guards_log()->warn("[BEHAVIOR] Response exceeded {} chars, applying soft clip...", limit);
  const int64_t soft = std::max<int64_t>(1, limit);
  // A limit of 16384 gets 3276 of headroom, so the window ends at 19660; a limit of 500 gets the
  // minimum of 200 and ends at 700.
  const int64_t headroom = std::max<int64_t>(200, soft / 5);
  const int64_t hard = std::min(length, soft + headroom);
  const size_t boundary = soft_truncation_boundary(text, soft, hard);
  if (static_cast<int64_t>(boundary) >= length) return reply;
  const size_t cut = std::max(boundary, static_cast<size_t>(soft));
  // The note is added on top of the kept text, so a clipped reply may be longer than the limit.
  return clipped_prefix(text, cut) + QStringLiteral("\n\n") + QString::fromUtf8(protocol::kClipNote);
}

// The closing tag must have the same name as the opening one, and a block ends at the first such
// tag. Blocks may span lines. Each block is measured on its own, without its tags.
QString ResponseGuards::enforce_thought_limit(const QString& reply) {
  // <think> sections are thoughts as well (the local models' own tag).
  static const QRegularExpression block =
      common::make_regex(QStringLiteral("<(thought|think)>(.*?)</\\1>"), common::RegexFlag::DotAll);
  // The match iterator only runs forwards, so the matches are gathered before they are walked in
  // reverse.
  std::vector<QRegularExpressionMatch> matches;
  for (auto it = block.globalMatch(reply); it.hasNext();) matches.push_back(it.next());
  if (matches.empty()) return reply;

  const int64_t limit = std::max<int64_t>(1, limits_.max_thought_chars);
  // The matches hold offsets into `reply`, which stays unchanged while `out` is edited.
  QString out = reply;
  // From the last block to the first, so earlier offsets stay valid.
  for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
    const QString tag = m->captured(1);
    const std::u32string inner = m->captured(2).toStdU32String();
    const auto length = static_cast<int64_t>(inner.size());
    if (length <= limits_.max_thought_chars) continue;
    // A limit of 120 gives a window up to 180; for limits below 80 the minimum headroom of 40
    // applies.
    const int64_t hard = std::min(length, limit + std::max<int64_t>(40, limit / 2));
    const size_t boundary = soft_truncation_boundary(inner, limit, hard);
    if (static_cast<int64_t>(boundary) >= length) continue;
    const QString kept =
        clipped_prefix(inner, std::max(boundary, static_cast<size_t>(limit))) + QString::fromUtf8(protocol::kThoughtEllipsis);
    // The whole match is replaced, so both tags have to be written again around the shortened
    // text.
    out.replace(m->capturedStart(0), m->capturedLength(0),
                QLatin1Char('<') + tag + QLatin1Char('>') + kept + QStringLiteral("</") + tag + QLatin1Char('>'));
    guards_log()->info("[BEHAVIOR] Thought truncated from {} to {} chars", length, common::cp_length(kept));
  }
  return out;
}

// Word order and repeated words do not count. "a b c" against "a b d" shares 2 of 4 different
// words and gives 0.5. Two texts of nothing but blanks are equal after stripping and give 1.0; one
// such text against real words gives 0.0.
double ResponseGuards::_calculate_similarity(const QString& a, const QString& b) {
  if (a.isEmpty() || b.isEmpty()) return 0.0;
  const QString left = common::py_strip(common::py_lower(a));
  const QString right = common::py_strip(common::py_lower(b));
  if (left == right) return 1.0;
  const QStringList left_words = common::py_split_whitespace(left);
  const QStringList right_words = common::py_split_whitespace(right);
  const std::set<QString> words_a(left_words.begin(), left_words.end());
  const std::set<QString> words_b(right_words.begin(), right_words.end());
  if (words_a.empty() || words_b.empty()) return 0.0;
  size_t shared = 0;
  for (const QString& w : words_a) shared += words_b.count(w);
  const size_t together = words_a.size() + words_b.size() - shared;
  return static_cast<double>(shared) / static_cast<double>(together);
}

// Storing comes before judging, so each call counts as one more reply, even with a text already
// asked about.
bool ResponseGuards::detect_loop(const QString& reply) {
  std::vector<QString> last_three;
  {
    std::lock_guard lock(mutex_);
    response_history_.push_back(reply);
    // At least one reply is kept. With a history size below 3 the comparisons of the last three
    // replies never run.
    const auto keep = static_cast<size_t>(std::max<int64_t>(1, limits_.max_history_size));
    if (response_history_.size() > keep) {
      response_history_.erase(response_history_.begin(), response_history_.end() - static_cast<std::ptrdiff_t>(keep));
    }
    if (response_history_.size() >= 3) last_three.assign(response_history_.end() - 3, response_history_.end());
  }

  if (!last_three.empty()) {
    const QString& first = last_three[0];
    const QString& second = last_three[1];
    const QString& third = last_three[2];
    if (first == second && second == third) {
      guards_log()->warn("[SECURITY] Loop detected: Identical response repeated 3 times");
      return true;
    }
    // This pair is also judged only once three replies are stored, so the second reply of a fresh
    // history passes here.
    const double recent = _calculate_similarity(second, third);
    if (recent > 0.85) {
      guards_log()->warn("[SECURITY] Loop detected: {:.1f}% similar responses", recent * 100.0);
      return true;
    }
    const double first_second = _calculate_similarity(first, second);
    const double first_third = _calculate_similarity(first, third);
    // Either both neighbouring pairs are above 0.6, or the oldest reply is above 0.8 against both
    // later ones. Scores of 0.7 and 0.7 for the neighbours are enough.
    if ((first_second > 0.6 && recent > 0.6) || (first_second > 0.8 && first_third > 0.8)) {
      guards_log()->warn("[SECURITY] Loop detected: Cyclic pattern in last 3 responses");
      return true;
    }
  }

  for (const char* word : kCommandWords) {
    const int count = count_occurrences(reply, QString::fromLatin1(word));
    if (count >= kCommandRepeatLimit) {
      guards_log()->warn("[SECURITY] Loop detected: Command '{}' repeated {} times", word, count);
      return true;
    }
  }

  // The target is the run of non-blank characters after the colon or blanks, compared exactly as
  // written, so a different case or a trailing comma makes it another file.
  static const QRegularExpression read_target = common::make_regex(QStringLiteral(R"(READ_FILE[:\s]+(\S+))"));
  std::set<QString> seen;
  std::set<QString> repeated;
  for (auto it = read_target.globalMatch(reply); it.hasNext();) {
    const QString target = it.next().captured(1);
    // insert reports false in `second` for a target already seen; the set `repeated` then names it
    // once in the warning, however often it occurs.
    if (!seen.insert(target).second) repeated.insert(target);
  }
  if (!repeated.empty()) {
    QStringList quoted;
    for (const QString& t : repeated) quoted << "'" + t + "'";
    guards_log()->warn("[SECURITY] Loop detected: Duplicate file reads - {{{}}}", quoted.join(QStringLiteral(", ")));
    return true;
  }
  return false;
}

// After this, three more replies must be recorded before the history comparisons can report again.
void ResponseGuards::reset_response_history() {
  {
    std::lock_guard lock(mutex_);
    response_history_.clear();
  }
  guards_log()->info("[BEHAVIOR] Response history reset");
}

QString ResponseGuards::loop_recovery_message() { return QString::fromUtf8(protocol::kLoopRecoveryMessage); }

QStringList ResponseGuards::response_history() const {
  std::lock_guard lock(mutex_);
  return QStringList(response_history_.begin(), response_history_.end());
}

}  // namespace zelo::engine
