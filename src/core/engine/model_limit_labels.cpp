#include "core/engine/model_limit_labels.h"

#include <cstdlib>
#include <iterator>

namespace zelo::engine {
namespace {

struct SizeLabel {
  const char* label;  // lower-case form
  int64_t tokens;
};

// Ascending, so that the first of two equally near sizes is the smaller.
constexpr SizeLabel kMaxTokenSizes[] = {
    {"256", 256},     {"512", 512},       {"1k", 1024},       {"2k", 2048},        {"4k", 4096},     {"8k", 8192},
    {"16k", 16384},   {"32k", 32768},     {"64k", 65536},     {"128k", 131072},    {"256k", 262144},
};
// The context sizes are the max-token sizes from "1k" on.
constexpr size_t kFirstContextSize = 2;
// The older lists: "4k" to "128k", and "256" to "8k".
constexpr size_t kShortContextFirst = 4;
constexpr size_t kShortContextEnd = 10;
constexpr size_t kShortMaxTokensEnd = 6;

QString upper_label(const SizeLabel& size) { return QString::fromLatin1(size.label).toUpper(); }

QStringList upper_labels(size_t first, size_t end) {
  QStringList labels;
  for (size_t i = first; i < end; ++i) labels << upper_label(kMaxTokenSizes[i]);
  return labels;
}

// The label of sizes[first, end) equal to `tokens`, else that of sizes[other].
QString exact_upper_label(int64_t tokens, size_t first, size_t end, size_t other) {
  for (size_t i = first; i < end; ++i) {
    if (kMaxTokenSizes[i].tokens == tokens) return upper_label(kMaxTokenSizes[i]);
  }
  return upper_label(kMaxTokenSizes[other]);
}

// The exact label, with "K" accepted for "k".
bool label_matches(const QString& label, const char* size) {
  return QString(label).replace(QLatin1Char('K'), QLatin1Char('k')) == QLatin1String(size);
}

template <size_t N>
int64_t tokens_of(const QString& label, const SizeLabel (&sizes)[N], size_t first, int64_t unknown) {
  for (size_t i = first; i < N; ++i) {
    if (label_matches(label, sizes[i].label)) return sizes[i].tokens;
  }
  return unknown;
}

template <size_t N>
QString nearest_of(int64_t tokens, const SizeLabel (&sizes)[N], size_t first) {
  const SizeLabel* best = &sizes[first];
  for (size_t i = first; i < N; ++i) {
    // Strictly nearer only: a tie keeps the smaller size met first.
    if (std::llabs(sizes[i].tokens - tokens) < std::llabs(best->tokens - tokens)) best = &sizes[i];
  }
  return QString::fromLatin1(best->label);
}

QStringList menu_values(const char* prefix) {
  QStringList values;
  for (size_t i = kFirstContextSize; i < std::size(kMaxTokenSizes); ++i)
    values << QLatin1String(prefix) + QLatin1String(kMaxTokenSizes[i].label);
  return values;
}

}  // namespace

int64_t context_label_to_tokens(const QString& label) {
  return tokens_of(label, kMaxTokenSizes, kFirstContextSize, 4096);
}

int64_t max_tokens_label_to_tokens(const QString& label) { return tokens_of(label, kMaxTokenSizes, 0, 1024); }

QString nearest_context_label(int64_t tokens) { return nearest_of(tokens, kMaxTokenSizes, kFirstContextSize); }

QString nearest_max_tokens_label(int64_t tokens) { return nearest_of(tokens, kMaxTokenSizes, 0); }

QStringList context_length_labels() { return upper_labels(kShortContextFirst, kShortContextEnd); }

QStringList max_tokens_labels() { return upper_labels(0, kShortMaxTokensEnd); }

QString context_tokens_to_label(int64_t tokens) {
  return exact_upper_label(tokens, kShortContextFirst, kShortContextEnd, kShortContextFirst);
}

QString max_tokens_tokens_to_label(int64_t tokens) {
  // Any other count reads "1K", not the list's first label.
  return exact_upper_label(tokens, 0, kShortMaxTokensEnd, kFirstContextSize);
}

QStringList context_length_menu_values() { return menu_values(kContextLabelPrefix); }

QStringList max_tokens_menu_values() { return menu_values(kMaxTokensLabelPrefix); }

}  // namespace zelo::engine
