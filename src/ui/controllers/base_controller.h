#pragma once
// The base of the window's controllers: the window they serve, its file
// service and editor, settings access and one way to show a short message.
// UI thread only (two settings and terminal operations that the agent turn
// calls on its worker must not touch widgets; see the derived classes).
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "ui/controllers/window_services.h"

namespace zelo::ui::controllers {

class BaseController {
 public:
  explicit BaseController(WindowServices& main_window) : main_window_(main_window) {}
  virtual ~BaseController() = default;
  BaseController(const BaseController&) = delete;
  BaseController& operator=(const BaseController&) = delete;

  WindowServices& main_window() const { return main_window_; }
  workspace::FileManager* get_file_manager() const;
  QPlainTextEdit* get_editor() const;

  // Shows `message` through the first way the window offers, and only that
  // one: its status line (type passed on); else a transcript line (trailing
  // white space removed, one "\n" added, tag "error", "warning" or
  // "system"); else an information box titled "Error", "Warning" or "Info".
  // Unknown types show as "info". A failure of the status line reaches the
  // caller; failures of the other two are ignored.
  void show_message(const QString& message, const QString& msg_type = QStringLiteral("info"));

  // The settings field `key`, or `default_value` when the record has none.
  nlohmann::ordered_json get_setting(const QString& key, const nlohmann::ordered_json& default_value = nullptr) const;
  // Validates and saves one field; a name the record lacks changes nothing
  // (false). A value that fails validation throws
  // config::SettingsValidationError.
  bool set_setting(const QString& key, const nlohmann::ordered_json& value);

  // The text selected in the editor (line breaks as "\n"); nothing without
  // an editor or a selection.
  std::optional<QString> get_selected_text() const;

 private:
  WindowServices& main_window_;
};

// Python's rstrip(): `text` without its trailing white space.
QString rstrip(const QString& text);

}  // namespace zelo::ui::controllers
