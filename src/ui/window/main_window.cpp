#include "ui/window/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTextBlock>
#include <QTextEdit>
#include <spdlog/spdlog.h>

#include "core/common/ui_poster.h"
#include "core/common/ui_scheduler.h"
#include "core/common/qt_ui_dispatcher.h"

namespace zelo::ui::window {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Zelo AI Agent"));
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  editor_ = new QPlainTextEdit(splitter);
  editor_->setObjectName("editor");
  chat_ = new QTextEdit(splitter);
  chat_->setObjectName("chat_transcript");
  chat_->setReadOnly(true);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  setCentralWidget(splitter);
  resize(1200, 800);
}

MainWindow::~MainWindow() = default;

int MainWindow::mainloop() { return QApplication::exec(); }

void MainWindow::after(int delay_ms, std::function<void()> callback) {
  auto poster = common::installed_ui_poster();
  auto scheduler = std::dynamic_pointer_cast<common::UiScheduler>(poster);
  if (scheduler) {
    scheduler->call_later(delay_ms, std::move(callback));
  } else if (poster) {
    poster->post(std::move(callback));
  }
}

void MainWindow::show_update_notification(const nlohmann::ordered_json& update_info) {
  const auto text_of = [&](const char* key) {
    auto it = update_info.find(key);
    return it != update_info.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
  };
  QMessageBox box(this);
  box.setWindowTitle(QStringLiteral("Update"));
  box.setText(QStringLiteral("Version %1 is available.").arg(text_of("latest_version")));
  box.setInformativeText(text_of("changelog"));
  box.exec();
}

int MainWindow::_update_chat(const QString& text, const QString& tag, const QString&) {
  QTextCursor cursor(chat_->document());
  cursor.movePosition(QTextCursor::End);
  if (!chat_->document()->isEmpty() && !chat_->toPlainText().endsWith('\n')) cursor.insertText("\n");
  const int line = cursor.blockNumber() + 1;
  QTextCharFormat format;
  if (tag == "error") format.setForeground(QColor(0xff, 0x6b, 0x6b));
  else if (tag == "warning") format.setForeground(QColor(0xff, 0xc1, 0x4d));
  else if (tag == "success") format.setForeground(QColor(0x5c, 0xd6, 0x7a));
  else if (tag == "system") format.setForeground(QColor(0x9a, 0xa5, 0xb1));
  cursor.insertText(text, format);
  return line;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!shut_down_) {
    shut_down_ = true;
    spdlog::info("[SYSTEM] Main window closing");
  }
  event->accept();
}

}  // namespace zelo::ui::window
