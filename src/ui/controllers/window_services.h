#pragma once
// The part of the main window that every controller may use: the file
// service, the editor and the three ways of telling the user something.
// Controllers reach the window only through this (and ControllerHost), so
// they are tested with a fake window. UI thread only.
#include <QString>

#include "core/turn/message_type.h"

class QPlainTextEdit;

namespace zelo::workspace {
class FileManager;
}

namespace zelo::ui::controllers {

class WindowServices {
 public:
  virtual ~WindowServices() = default;

  // The project file service; nullptr before the window built it.
  virtual workspace::FileManager* file_manager() const = 0;
  // The editor's text widget; nullptr before the layout built it.
  virtual QPlainTextEdit* editor_widget() const = 0;

  // The three ways a short message reaches the user, in the order in which
  // BaseController::show_message tries them. Each answers false when the
  // window does not offer that way (and then shows nothing).
  // The status line: the trimmed text for 4 seconds in the type's colour.
  virtual bool show_status_message(const QString& text, turn::MessageType type) { return false; }
  // One transcript line with a display tag.
  virtual bool write_chat_line(const QString& text, const QString& tag) { return false; }
  // A modal information box.
  virtual bool show_info_box(const QString& title, const QString& text) { return false; }
};

}  // namespace zelo::ui::controllers
