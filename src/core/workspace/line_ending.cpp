#include "core/workspace/line_ending.h"

#include <QHash>
#include <QStringView>
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelo::workspace {
namespace {

// The line matching stops refining past this many line visits; what is
// left counts as changed stretches (their endings go by position).
constexpr long kMaxMatchWork = 8'000'000;

// The lines of a text, each with its "\n" when it has one.
std::vector<QStringView> split_lines(const QString& text) {
  std::vector<QStringView> lines;
  int start = 0;
  for (int at = text.indexOf(QLatin1Char('\n')); at >= 0; at = text.indexOf(QLatin1Char('\n'), start)) {
    lines.push_back(QStringView(text).mid(start, at + 1 - start));
    start = at + 1;
  }
  if (start < text.size()) lines.push_back(QStringView(text).mid(start));
  return lines;
}

bool terminated(QStringView line) { return line.endsWith(QLatin1Char('\n')); }

struct ViewHash {
  size_t operator()(QStringView view) const { return qHash(view); }
};

// The (old, new) index pairs of the lines an edit kept, in order. Lines
// that occur once in each side anchor the match (the longest run of them
// in the same order, as a patience sort finds it); between two anchors the
// common head and tail are kept and the rest is matched the same way.
// Lines that are not unique ("}", blank lines) are never matched on their
// own: in a stretch without anchors they go by position, so an edit next
// to a run of equal lines never moves an ending from one of them to
// another.
std::vector<std::pair<int, int>> kept_lines(const std::vector<int>& a, const std::vector<int>& b) {
  struct Range {
    int a_lo, a_hi, b_lo, b_hi;
  };
  std::vector<std::pair<int, int>> kept;
  std::vector<Range> pending{{0, static_cast<int>(a.size()), 0, static_cast<int>(b.size())}};
  long work = 0;
  while (!pending.empty()) {
    Range r = pending.back();
    pending.pop_back();
    while (r.a_lo < r.a_hi && r.b_lo < r.b_hi && a[static_cast<size_t>(r.a_lo)] == b[static_cast<size_t>(r.b_lo)])
      kept.emplace_back(r.a_lo++, r.b_lo++);
    while (r.a_lo < r.a_hi && r.b_lo < r.b_hi &&
           a[static_cast<size_t>(r.a_hi - 1)] == b[static_cast<size_t>(r.b_hi - 1)])
      kept.emplace_back(--r.a_hi, --r.b_hi);
    if (r.a_lo == r.a_hi || r.b_lo == r.b_hi) continue;
    work += (r.a_hi - r.a_lo) + (r.b_hi - r.b_lo);
    if (work > kMaxMatchWork) continue;
    // How often each line occurs on each side, and where it stands once.
    std::unordered_map<int, std::pair<int, int>> count;  // id -> (in a, in b)
    std::unordered_map<int, int> at_in_b;
    for (int i = r.a_lo; i < r.a_hi; ++i) ++count[a[static_cast<size_t>(i)]].first;
    for (int j = r.b_lo; j < r.b_hi; ++j) {
      ++count[b[static_cast<size_t>(j)]].second;
      at_in_b[b[static_cast<size_t>(j)]] = j;
    }
    std::vector<std::pair<int, int>> unique;  // (i, j) in order of i
    for (int i = r.a_lo; i < r.a_hi; ++i) {
      const auto& [in_a, in_b] = count[a[static_cast<size_t>(i)]];
      if (in_a == 1 && in_b == 1) unique.emplace_back(i, at_in_b[a[static_cast<size_t>(i)]]);
    }
    if (unique.empty()) continue;
    // The longest run of anchors increasing in j (patience sorting).
    std::vector<int> tops;      // index into `unique` of the top of each pile
    std::vector<int> previous(unique.size(), -1);
    for (int u = 0; u < static_cast<int>(unique.size()); ++u) {
      const int j = unique[static_cast<size_t>(u)].second;
      const auto pile = std::lower_bound(tops.begin(), tops.end(), j, [&](int top, int value) {
        return unique[static_cast<size_t>(top)].second < value;
      });
      if (pile != tops.begin()) previous[static_cast<size_t>(u)] = *(pile - 1);
      if (pile == tops.end()) tops.push_back(u);
      else *pile = u;
    }
    std::vector<std::pair<int, int>> anchors;
    for (int u = tops.back(); u >= 0; u = previous[static_cast<size_t>(u)]) anchors.push_back(unique[static_cast<size_t>(u)]);
    std::reverse(anchors.begin(), anchors.end());
    // The stretches between the anchors are matched in turn.
    int a_from = r.a_lo;
    int b_from = r.b_lo;
    for (const auto& [i, j] : anchors) {
      pending.push_back({a_from, i, b_from, j});
      kept.emplace_back(i, j);
      a_from = i + 1;
      b_from = j + 1;
    }
    pending.push_back({a_from, r.a_hi, b_from, r.b_hi});
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

// How one line of a text ends on disk.
enum class LineBreak : unsigned char { LF, CRLF, CR };

QLatin1String break_text(LineBreak kind) {
  switch (kind) {
    case LineBreak::CRLF:
      return QLatin1String("\r\n");
    case LineBreak::CR:
      return QLatin1String("\r");
    case LineBreak::LF:
      break;
  }
  return QLatin1String("\n");
}

// The line breaks of `text` in order; a lone CR counts as one only when
// `lone_cr_breaks` (the editor reads it as one), else it is part of a line.
std::vector<LineBreak> line_breaks_in(const QString& text, bool lone_cr_breaks) {
  std::vector<LineBreak> breaks;
  const int size = static_cast<int>(text.size());
  for (int at = 0; at < size; ++at) {
    const QChar c = text.at(at);
    if (c == QLatin1Char('\n')) {
      breaks.push_back(LineBreak::LF);
    } else if (c == QLatin1Char('\r')) {
      if (at + 1 < size && text.at(at + 1) == QLatin1Char('\n')) {
        breaks.push_back(LineBreak::CRLF);
        ++at;
      } else if (lone_cr_breaks) {
        breaks.push_back(LineBreak::CR);
      }
    }
  }
  return breaks;
}

// `edited` (an edit of the LF form of `original`) with the line breaks of
// `original` put back as with_line_endings_of describes.
QString restore_line_breaks(const QString& original, const QString& edited, bool lone_cr_breaks) {
  const std::vector<LineBreak> old_breaks = line_breaks_in(original, lone_cr_breaks);
  const auto first_other = std::find_if(old_breaks.begin(), old_breaks.end(),
                                        [&](LineBreak kind) { return kind != old_breaks.front(); });
  if (old_breaks.empty() || (old_breaks.front() == LineBreak::LF && first_other == old_breaks.end())) return edited;
  if (first_other == old_breaks.end()) {
    QString out = edited;
    return out.replace(QLatin1Char('\n'), break_text(old_breaks.front()));
  }

  // Mixed endings: line i of the LF form ends on disk as the i-th line
  // break of the original.
  QString lf_original = original;
  lf_original.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  if (lone_cr_breaks) lf_original.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const std::vector<QStringView> old_lines = split_lines(lf_original);
  const std::vector<QStringView> new_lines = split_lines(edited);
  const int old_count = static_cast<int>(old_lines.size());
  const int new_count = static_cast<int>(new_lines.size());

  // Lines kept at both ends need no diff.
  int head = 0;
  while (head < old_count && head < new_count && old_lines[static_cast<size_t>(head)] == new_lines[static_cast<size_t>(head)])
    ++head;
  int tail = 0;
  while (tail < old_count - head && tail < new_count - head &&
         old_lines[static_cast<size_t>(old_count - 1 - tail)] == new_lines[static_cast<size_t>(new_count - 1 - tail)])
    ++tail;
  std::vector<std::pair<int, int>> kept;
  for (int i = 0; i < head; ++i) kept.emplace_back(i, i);
  {
    std::unordered_map<QStringView, int, ViewHash> ids;
    const auto id_of = [&](QStringView line) { return ids.emplace(line, static_cast<int>(ids.size())).first->second; };
    std::vector<int> a;
    std::vector<int> b;
    for (int i = head; i < old_count - tail; ++i) a.push_back(id_of(old_lines[static_cast<size_t>(i)]));
    for (int j = head; j < new_count - tail; ++j) b.push_back(id_of(new_lines[static_cast<size_t>(j)]));
    for (const auto& [i, j] : kept_lines(a, b)) kept.emplace_back(head + i, head + j);
  }
  for (int t = tail; t > 0; --t) kept.emplace_back(old_count - t, new_count - t);

  const auto ending = [&](int old_index) -> std::optional<LineBreak> {
    if (old_index < 0 || old_index >= old_count || !terminated(old_lines[static_cast<size_t>(old_index)]))
      return std::nullopt;
    return old_breaks[static_cast<size_t>(old_index)];
  };
  QString out;
  out.reserve(edited.size() + static_cast<qsizetype>(old_breaks.size()));
  const auto emit = [&](QStringView line, LineBreak kind) {
    if (!terminated(line)) {
      out += line;
      return;
    }
    out += line.chopped(1);
    out += break_text(kind);
  };
  int i = 0;
  int j = 0;
  kept.emplace_back(old_count, new_count);  // closes the last stretch
  for (const auto& [keep_old, keep_new] : kept) {
    // The changed stretch before the kept pair: old lines [i, keep_old)
    // replaced by new lines [j, keep_new).
    std::optional<LineBreak> last_replaced;
    for (int r = keep_old - 1; r >= i && !last_replaced; --r) last_replaced = ending(r);
    const std::optional<LineBreak> around = ending(i - 1) ? ending(i - 1) : ending(keep_old);
    for (int k = 0; j + k < keep_new; ++k) {
      std::optional<LineBreak> own = i + k < keep_old ? ending(i + k) : std::nullopt;
      emit(new_lines[static_cast<size_t>(j + k)], own.value_or(last_replaced.value_or(around.value_or(LineBreak::LF))));
    }
    if (keep_old < old_count) emit(new_lines[static_cast<size_t>(keep_new)], ending(keep_old).value_or(LineBreak::LF));
    i = keep_old + 1;
    j = keep_new + 1;
  }
  return out;
}

}  // namespace

QString with_line_endings_of(const QString& original, const QString& edited) {
  return restore_line_breaks(original, edited, /*lone_cr_breaks=*/false);
}

QString with_line_breaks_of(const QString& original, const QString& edited) {
  return restore_line_breaks(original, edited, /*lone_cr_breaks=*/true);
}

LineEnding line_breaks_of(const QString& text) {
  const std::vector<LineBreak> breaks = line_breaks_in(text, /*lone_cr_breaks=*/true);
  if (breaks.empty()) return LineEnding::LF;
  if (std::any_of(breaks.begin(), breaks.end(), [&](LineBreak kind) { return kind != breaks.front(); }))
    return LineEnding::Mixed;
  switch (breaks.front()) {
    case LineBreak::CRLF:
      return LineEnding::CRLF;
    case LineBreak::CR:
      return LineEnding::CR;
    case LineBreak::LF:
      break;
  }
  return LineEnding::LF;
}

}  // namespace zelo::workspace
