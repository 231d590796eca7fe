#pragma once
// The application's look: dark appearance with the blue accent theme.
class QApplication;

namespace zelo::ui::window {

// Fusion style with a dark palette and blue highlights.
void apply_dark_blue_theme(QApplication& app);

}  // namespace zelo::ui::window
