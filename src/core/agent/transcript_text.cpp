/*
 * Finds the thought markers of a reply and uses them in three ways: to cut a text into thought and
 * ordinary runs, to make a streamed batch complete in itself, and to measure a marker that has
 * only partly arrived. All three read the same two marker tables, so a spelling added there
 * reaches each of them. Nothing is kept between calls; the caller carries `inside` from batch to
 * batch.
 */
#include "core/agent/transcript_text.h"

namespace zelo::agent {

QString expand_written_line_breaks(const QString& text) {
  if (!text.contains(QLatin1String("\\n"))) return text;
  QString out = text;
  out.replace(QLatin1String("\\n"), QLatin1String("\n"));
  return out;
}

namespace {

// The thought markers a reply can hold: "<think>" is the form some local
// models write and means the same as "<thought>".
constexpr const char* kOpeners[] = {kThoughtOpen, "<think>"};
constexpr const char* kClosers[] = {kThoughtClose, "</think>"};

// The first marker at or after `pos`: its position (or -1), its length and
// whether it opens a section.
int next_marker(const QString& text, int pos, int& length, bool& is_open) {
  int best = -1;
  const auto consider = [&](const char* marker, bool opener) {
    const QLatin1String m(marker);
    const int at = text.indexOf(m, pos);
    if (at >= 0 && (best < 0 || at < best)) {
      best = at;
      length = m.size();
      is_open = opener;
    }
  };
  for (const char* m : kOpeners) consider(m, true);
  for (const char* m : kClosers) consider(m, false);
  return best;
}

}  // namespace

std::vector<TextRun> split_thought_sections(const QString& text) {
  std::vector<TextRun> runs;
  bool thought = false;
  int pos = 0;
  const auto push = [&](int from, int to) {
    if (to > from) runs.push_back({text.mid(from, to - from), thought});
  };
  int length = 0;
  bool is_open = false;
  for (int at = next_marker(text, pos, length, is_open); at >= 0; at = next_marker(text, pos, length, is_open)) {
    push(pos, at);
    thought = is_open;
    pos = at + length;
  }
  push(pos, text.size());
  return runs;
}

// With `inside` false, "<thought>a" becomes "<thought>a</thought>" and sets it; the next batch
// "b</thought>c" then becomes "<thought>b</thought>c" and clears it.
QString balance_thought_batch(const QString& batch, bool& inside) {
  const bool began_inside = inside;
  int pos = 0;
  int length = 0;
  bool is_open = false;
  for (int at = next_marker(batch, pos, length, is_open); at >= 0; at = next_marker(batch, pos, length, is_open)) {
    inside = is_open;
    pos = at + length;
  }
  QString out = began_inside ? QLatin1String(kThoughtOpen) + batch : batch;
  if (inside) out += QLatin1String(kThoughtClose);
  return out;
}

int partial_marker_tail(const QString& text) {
  int longest = 0;
  const auto consider = [&](const QLatin1String marker) {
    // A whole marker is no partial one, hence the size less one: "a</th" gives 4, a text ending in
    // "</think>" gives 0.
    const int max = std::min<int>(marker.size() - 1, text.size());
    for (int n = max; n > longest; --n) {
      if (text.endsWith(marker.left(n))) {
        longest = n;
        break;
      }
    }
  };
  for (const char* m : kOpeners) consider(QLatin1String(m));
  for (const char* m : kClosers) consider(QLatin1String(m));
  return longest;
}

}  // namespace zelo::agent
