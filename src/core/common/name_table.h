#pragma once
// Closed sets are enums; the text that stands for each member at a JSON,
// log or display boundary comes from one table per enum, read in both
// directions:
//
//   enum class Mode { CHAT, BUILDER };
//   inline constexpr common::NameTable<Mode, 2> kModeNames{{{Mode::CHAT, "chat"}, {Mode::BUILDER, "builder"}}};
//   constexpr const auto& name_table(Mode) { return kModeNames; }   // found by argument lookup
//
//   common::name_of(Mode::CHAT)               -> "chat"
//   common::from_name<Mode>(u"builder")       -> Mode::BUILDER (nothing for any other text)
//
// Names are ASCII and compared exactly; callers trim or lower-case outside
// input first.
#include <QLatin1String>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace zelo::common {

template <class E, std::size_t N>
using NameTable = std::array<std::pair<E, std::string_view>, N>;

template <class E>
QString name_of(E value) {
  for (const auto& [member, name] : name_table(E{})) {
    if (member == value) return QString::fromLatin1(name.data(), static_cast<int>(name.size()));
  }
  return QString();
}

template <class E>
std::optional<E> from_name(QStringView text) {
  for (const auto& [member, name] : name_table(E{})) {
    if (QLatin1String(name.data(), static_cast<int>(name.size())) == text) return member;
  }
  return std::nullopt;
}

}  // namespace zelo::common
