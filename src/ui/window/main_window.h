#pragma once
// The application window.
#include <QMainWindow>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

class QPlainTextEdit;
class QTextEdit;

namespace zelo::common {
class QtUiDispatcher;
}

namespace zelo::ui::window {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Runs the GUI main loop until the window is closed.
  int mainloop();

  // Runs callback on the UI thread after delay_ms; callable from any thread.
  void after(int delay_ms, std::function<void()> callback);

  // Shows the update notice for an update-check result record (UI thread).
  void show_update_notification(const nlohmann::ordered_json& update_info);

  // Appends a status text to the chat transcript with the given tag (UI
  // thread); returns the transcript line at which the text starts.
  int _update_chat(const QString& text, const QString& tag, const QString& message_id = QString());

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPlainTextEdit* editor_ = nullptr;
  QTextEdit* chat_ = nullptr;
  bool shut_down_ = false;
};

}  // namespace zelo::ui::window
