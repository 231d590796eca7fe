#include "ui/dialogs/qt_dialog_port.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace zelo::ui::dialogs {
namespace {

std::optional<QString> chosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return path;
}

}  // namespace

void QtDialogPort::message_box(QWidget* parent, BoxIcon icon, const QString& title, const QString& text) {
  const QMessageBox::Icon qt_icon = icon == BoxIcon::Critical  ? QMessageBox::Critical
                                    : icon == BoxIcon::Warning ? QMessageBox::Warning
                                                               : QMessageBox::Information;
  QMessageBox box(qt_icon, title, text, QMessageBox::Ok, parent);
  box.exec();
}

bool QtDialogPort::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

SaveChoice QtDialogPort::ask_save_discard_cancel(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                  parent);
  box.setDefaultButton(QMessageBox::Save);
  box.setEscapeButton(QMessageBox::Cancel);
  switch (box.exec()) {
    case QMessageBox::Save:
      return SaveChoice::Save;
    case QMessageBox::Discard:
      return SaveChoice::Discard;
    default:
      return SaveChoice::Cancel;
  }
}

DiskChangeChoice QtDialogPort::ask_overwrite_reload_cancel(QWidget* parent, const QString& title,
                                                          const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
  QPushButton* overwrite = box.addButton(QStringLiteral("Overwrite"), QMessageBox::DestructiveRole);
  QPushButton* reload = box.addButton(QStringLiteral("Reload"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == overwrite) return DiskChangeChoice::Overwrite;
  if (box.clickedButton() == reload) return DiskChangeChoice::Reload;
  return DiskChangeChoice::Cancel;
}

std::optional<QString> QtDialogPort::choose_open_file(QWidget* parent, const QString& title, const QString& filter) {
  return chosen(QFileDialog::getOpenFileName(parent, title, QString(), filter));
}

std::optional<QString> QtDialogPort::choose_save_file(QWidget* parent, const QString& title, const QString& filter) {
  return chosen(QFileDialog::getSaveFileName(parent, title, QString(), filter));
}

std::optional<QString> QtDialogPort::choose_folder(QWidget* parent, const QString& title) {
  return chosen(QFileDialog::getExistingDirectory(parent, title));
}

std::optional<QString> QtDialogPort::choose_new_file(QWidget* parent, const QString& title, const QString& start_dir,
                                                     const QString& filter, const QString& default_suffix) {
  QFileDialog dialog(parent, title, start_dir, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(default_suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return chosen(dialog.selectedFiles().constFirst());
}

}  // namespace zelo::ui::dialogs
