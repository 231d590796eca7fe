#pragma once
// The application's appearance: the dark workbench, its light counterpart,
// or the platform's own palette. The settings field `theme` stores its name.
#include <QString>

#include "core/common/name_table.h"

namespace zelo::config {

enum class AppearanceMode { dark, light, system };

inline constexpr common::NameTable<AppearanceMode, 3> kAppearanceModeNames{
    {{AppearanceMode::dark, "dark"}, {AppearanceMode::light, "light"}, {AppearanceMode::system, "system"}}};
constexpr const auto& name_table(AppearanceMode) { return kAppearanceModeNames; }

// The mode a theme text names, trimmed and without regard to case; any
// other text (an empty one included) is dark.
AppearanceMode appearance_mode_from_text(const QString& text);

}  // namespace zelo::config
