#pragma once
// Small helpers shared by the window's sources.
#include <QFont>
#include <exception>
#include <spdlog/spdlog.h>

namespace zelo::ui::window {

// Runs `step`, logging (at debug level) what it throws: start-up, shutdown
// and panel steps swallow their own failures and the next one still runs.
template <class Step>
void guarded(const char* what, Step&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    spdlog::debug("{}: {}", what, e.what());
  } catch (...) {
    spdlog::debug("{}: unknown error", what);
  }
}

// The interface font, Arial at a point size.
inline QFont ui_font(int point_size, bool bold = false, bool italic = false) {
  QFont font(QStringLiteral("Arial"), point_size);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

}  // namespace zelo::ui::window
