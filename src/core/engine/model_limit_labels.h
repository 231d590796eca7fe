#pragma once
// The labels of the toolbar's two limit menus and their token counts.
//
// A label names a size with "k" for 1024 tokens ("16k" is 16384); the
// max-token menu also has "256" and "512". Choosing a label stores its
// exact token count; a stored count is shown as the label nearest to it
// (ties go to the smaller size). Pure functions; any thread.
#include <QString>
#include <QStringList>
#include <cstdint>

namespace zelo::engine {

// The texts the two menus show in front of a label.
inline constexpr const char* kContextLabelPrefix = "Context Length: ";
inline constexpr const char* kMaxTokensLabelPrefix = "Max tokens: ";

// The label's token count: "1k" ... "256k" with "k" or "K" (exactly, no
// blanks); any other label gives 4096.
int64_t context_label_to_tokens(const QString& label);
// The same sizes plus "256" and "512"; any other label gives 1024.
int64_t max_tokens_label_to_tokens(const QString& label);

// The label of the size nearest to `tokens` ("1k" ... "256k"); a tie goes
// to the smaller size.
QString nearest_context_label(int64_t tokens);
// The same over "256", "512", "1k" ... "256k".
QString nearest_max_tokens_label(int64_t tokens);

// The labels of the older, shorter limit lists, with "K": "4K" ... "128K"
// for the context length, "256", "512", "1K" ... "8K" for the output limit.
QStringList context_length_labels();
QStringList max_tokens_labels();
// A token count's label in those lists when it has one exactly; "4K"
// (context) or "1K" (output) for any other count.
QString context_tokens_to_label(int64_t tokens);
QString max_tokens_tokens_to_label(int64_t tokens);

// The menus' values: the prefix followed by "1k" ... "256k".
QStringList context_length_menu_values();
QStringList max_tokens_menu_values();

}  // namespace zelo::engine
