/*
 * Gives derived controllers their common access to the window, its editor and the settings. A
 * short message tries the status line, then the transcript, then an information box; a false
 * return moves it on to the next way. Settings calls convert the key to a standard string and
 * leave the rest to the config layer.
 */
#include "ui/controllers/base_controller.h"

#include <QPlainTextEdit>
#include <spdlog/spdlog.h>

#include "core/config/settings_access.h"

namespace zelo::ui::controllers {

QString rstrip(const QString& text) {
  // The end index walks back over white space and stops at 0, so a blank text gives an empty one;
  // "ab \n" goes from 4 to 2 and gives "ab".
  int end = text.size();
  while (end > 0 && text.at(end - 1).isSpace()) --end;
  return text.left(end);
}

workspace::FileManager* BaseController::get_file_manager() const { return main_window_.file_manager(); }

QPlainTextEdit* BaseController::get_editor() const { return main_window_.editor_widget(); }

void BaseController::show_message(const QString& message, const QString& msg_type) {
  const turn::MessageType type = turn::message_type_from_name(msg_type);
  if (main_window_.show_status_message(message, type)) return;
  const QString tag = type == turn::MessageType::Error     ? QStringLiteral("error")
                      : type == turn::MessageType::Warning ? QStringLiteral("warning")
                                                            : QStringLiteral("system");
  try {
    if (main_window_.write_chat_line(rstrip(message) + QLatin1Char('\n'), tag)) return;
  } catch (...) {
    // An exception ends the search here; only a false return from the transcript leads on to the
    // information box.
    spdlog::debug("show_message: the transcript line failed");
    return;
  }
  const QString title = type == turn::MessageType::Error     ? QStringLiteral("Error")
                        : type == turn::MessageType::Warning ? QStringLiteral("Warning")
                                                              : QStringLiteral("Info");
  try {
    main_window_.show_info_box(title, message);
  } catch (...) {
    spdlog::debug("show_message: the information box failed");
  }
}

nlohmann::ordered_json BaseController::get_setting(const QString& key, const nlohmann::ordered_json& default_value) const {
  return config::get_setting(key.toStdString(), default_value);
}

bool BaseController::set_setting(const QString& key, const nlohmann::ordered_json& value) {
  return config::set_setting(key.toStdString(), value);
}

std::optional<QString> BaseController::get_selected_text() const {
  const QPlainTextEdit* editor = get_editor();
  if (!editor) return std::nullopt;
  QString text = editor->textCursor().selectedText();
  if (text.isEmpty()) return std::nullopt;
  // Qt separates the lines of a selection with U+2029 instead of a line break, so callers would
  // otherwise see one long line.
  return text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

}  // namespace zelo::ui::controllers
