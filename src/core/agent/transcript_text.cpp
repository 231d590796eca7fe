#include "core/agent/transcript_text.h"

namespace zelo::agent {

QString expand_written_line_breaks(const QString& text) {
  if (!text.contains(QLatin1String("\\n"))) return text;
  QString out = text;
  out.replace(QLatin1String("\\n"), QLatin1String("\n"));
  return out;
}

std::vector<TextRun> split_thought_sections(const QString& text) {
  const QLatin1String open(kThoughtOpen);
  const QLatin1String close(kThoughtClose);
  std::vector<TextRun> runs;
  bool thought = false;
  int pos = 0;
  const auto push = [&](int from, int to) {
    if (to > from) runs.push_back({text.mid(from, to - from), thought});
  };
  while (pos < text.size()) {
    const int next_open = text.indexOf(open, pos);
    const int next_close = text.indexOf(close, pos);
    if (next_open < 0 && next_close < 0) break;
    const bool is_open = next_close < 0 || (next_open >= 0 && next_open < next_close);
    const int at = is_open ? next_open : next_close;
    push(pos, at);
    thought = is_open;
    pos = at + (is_open ? open.size() : close.size());
  }
  push(pos, text.size());
  return runs;
}

QString balance_thought_batch(const QString& batch, bool& inside) {
  const bool began_inside = inside;
  const QLatin1String open(kThoughtOpen);
  const QLatin1String close(kThoughtClose);
  int pos = 0;
  while (true) {
    const int next_open = batch.indexOf(open, pos);
    const int next_close = batch.indexOf(close, pos);
    if (next_open < 0 && next_close < 0) break;
    const bool is_open = next_close < 0 || (next_open >= 0 && next_open < next_close);
    inside = is_open;
    pos = (is_open ? next_open + open.size() : next_close + close.size());
  }
  QString out = began_inside ? open + batch : batch;
  if (inside) out += close;
  return out;
}

int partial_marker_tail(const QString& text) {
  int longest = 0;
  for (const QLatin1String marker : {QLatin1String(kThoughtOpen), QLatin1String(kThoughtClose)}) {
    const int max = std::min<int>(marker.size() - 1, text.size());
    for (int n = max; n > longest; --n) {
      if (text.endsWith(marker.left(n))) {
        longest = n;
        break;
      }
    }
  }
  return longest;
}

}  // namespace zelo::agent
