#pragma once
// Text rules of the chat transcript that need no widget: written line
// breaks and the thought sections of a streamed reply. Pure functions.
#include <QString>
#include <vector>

namespace zelo::agent {

// The line Stop writes under the reply it ended.
inline constexpr const char* kGenerationStoppedLine = "\n[System: Generation stopped by user.]\n";

inline constexpr const char* kThoughtOpen = "<thought>";
inline constexpr const char* kThoughtClose = "</thought>";

// Every backslash followed by the letter n (two characters, as a model or a
// log writes them) becomes a line break.
QString expand_written_line_breaks(const QString& text);

// A piece of text and whether it lies inside a thought section.
struct TextRun {
  QString text;
  bool thought = false;
  bool operator==(const TextRun&) const = default;
};

// Splits one appended text at the markers "<thought>" and "</thought>"
// (exact, lower case; "<think>" and "</think>" count the same). The thought flag starts cleared on every call: the
// opener sets it, the closer clears it, both are dropped; empty pieces are
// left out. Text without markers is one run.
std::vector<TextRun> split_thought_sections(const QString& text);

// Makes one batch of a streamed reply stand on its own for the transcript,
// whose thought flag starts cleared on every append: a batch that begins
// inside a thought section gets "<thought>" in front, one that ends inside
// gets "</thought>" at its end. `inside` carries the state from one batch to
// the next.
QString balance_thought_batch(const QString& batch, bool& inside);

// The length of the longest tail of `text` that is a proper beginning of
// one of the markers ("<", "</th", ...): text a streamed batch holds back
// so that a marker split between chunks is never shown in pieces.
int partial_marker_tail(const QString& text);

}  // namespace zelo::agent
