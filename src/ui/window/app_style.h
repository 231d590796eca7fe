#pragma once
// The application's look: a palette and a style sheet per appearance (the
// dark workbench, its light counterpart, the platform's own palette) for
// every window, and the font names of the design mapped onto fonts Debian
// ships. The editor, the chat transcript and input, and the panels that
// style themselves (terminal, explorer, menu bar, dialogs) keep their own
// colours in every appearance. UI thread only.
#include <QPalette>
#include <QString>

#include "core/config/appearance_mode.h"

class QApplication;

namespace zelo::ui::window {

// "Arial" -> Liberation Sans, "Consolas" -> DejaVu Sans Mono (same metrics
// family and a monospace face); emoji come from Noto Color Emoji. Idempotent.
void install_font_substitutions();

// Fusion style, the application font and the dark appearance (#1e1e1e,
// #2b2b2b, #333333, #cccccc, #d4d4d4, accent #10a37f), before any setting
// is read.
void apply_workbench_style(QApplication& app);

// The palette and style sheet of an appearance.
QPalette workbench_palette(config::AppearanceMode mode);
QString workbench_style_sheet(config::AppearanceMode mode);
// Switches every window to the appearance at once (and logs it).
void apply_appearance(QApplication& app, config::AppearanceMode mode);

}  // namespace zelo::ui::window
