#pragma once
// The application's look: one dark palette and one style sheet for every
// window, and the font names of the design mapped onto fonts Debian ships.
class QApplication;

namespace zelo::ui::window {

// "Arial" -> Liberation Sans, "Consolas" -> DejaVu Sans Mono (same metrics
// family and a monospace face); emoji come from Noto Color Emoji. Idempotent.
void install_font_substitutions();

// Fusion style, the dark palette (#1e1e1e, #2b2b2b, #333333, #cccccc,
// #d4d4d4, accent #10a37f), the application font and the style sheet.
void apply_workbench_style(QApplication& app);

}  // namespace zelo::ui::window
