/*
 * Turns a divider key into its stored name; a value outside the four enumerators falls past the
 * switch and gives a null string.
 */
#include "ui/window/startup_presentation.h"

namespace zelo::ui::window {

QString divider_key_name(DividerKey key) {
  switch (key) {
    case DividerKey::MainPaned0: return QStringLiteral("main_paned_0");
    case DividerKey::MainPaned1: return QStringLiteral("main_paned_1");
    case DividerKey::LeftPanel: return QStringLiteral("left_panel");
    case DividerKey::CenterPanel: return QStringLiteral("center_panel");
  }
  return QString();
}

}  // namespace zelo::ui::window
