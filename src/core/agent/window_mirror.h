#pragma once
// The window values that worker threads read: the model selector's value,
// the chat role selector's value and the file open in the editor.
//
// The UI thread writes them whenever the widgets change; workers read a
// consistent copy under the one lock and never touch the widgets.
#include <QString>
#include <mutex>
#include <optional>

namespace zelo::agent {

struct WindowMirrorValues {
  QString model = QStringLiteral("Loading...");  // "Auto Model" when automatic selection is chosen
  QString role = QStringLiteral("Auto");         // the role selector's label
  std::optional<QString> current_file;           // absolute path, or none
};

class WindowMirror {
 public:
  WindowMirrorValues snapshot() const;
  QString model() const;
  QString role() const;
  std::optional<QString> current_file() const;

  void set_model(const QString& model);
  void set_role(const QString& role);
  void set_current_file(const std::optional<QString>& path);

 private:
  mutable std::mutex mutex_;
  WindowMirrorValues values_;
};

}  // namespace zelo::agent
