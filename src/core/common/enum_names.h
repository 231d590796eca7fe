#pragma once
// Look-ups in the one name table of a closed set:
//
//   constexpr std::pair<Colour, const char*> kColourNames[] = {{Colour::RED, "red"}, ...};
//   QString colour_name(Colour c) { return enum_name(kColourNames, c); }
#include <QString>
#include <cstddef>
#include <optional>
#include <utility>

namespace zelo::common {

// The value's name; empty for a value missing from the table.
template <typename Enum, std::size_t N>
QString enum_name(const std::pair<Enum, const char*> (&table)[N], Enum value) {
  for (const auto& [v, name] : table) {
    if (v == value) return QString::fromLatin1(name);
  }
  return {};
}

// The value named exactly `name`, or nothing.
template <typename Enum, std::size_t N>
std::optional<Enum> enum_from_name(const std::pair<Enum, const char*> (&table)[N], const QString& name) {
  for (const auto& [value, text] : table) {
    if (name == QLatin1String(text)) return value;
  }
  return std::nullopt;
}

}  // namespace zelo::common
