/*
 * Builds a form for a new virtual environment and turns its widgets into a VenvRequest. The
 * constructor stores the port and the callbacks, then runs build, which creates the widgets the
 * other methods use without a null check. A radio button's id is its position in base_paths_, and
 * that link turns the choice into an interpreter path. press_create reads the form and passes
 * control to the create callback; creation_finished hands it back.
 */
#include "ui/dialogs/venv_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/common/text_utils.h"
#include "core/python/python_interpreters.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/dialogs/python_dialog_parts.h"

namespace zelo::ui::dialogs {

VenvDialog::VenvDialog(QWidget* parent, const std::vector<python::PythonInterpreterInfo>& bases,
                       const QString& location, const QString& default_interpreter,
                       std::shared_ptr<DialogPort> dialogs, VenvDialogCallbacks callbacks)
    : ThemedToplevel(parent, QStringLiteral("Create Virtual Environment"), 500, 550),
      dialogs_(std::move(dialogs)),
      callbacks_(std::move(callbacks)) {
  setObjectName(QStringLiteral("venv_dialog"));
  // The dialog is deleted once it closes, so after Cancel or a successful creation_finished a
  // plain pointer to it no longer holds.
  setAttribute(Qt::WA_DeleteOnClose);
  build(bases, location, default_interpreter);
}

void VenvDialog::build(const std::vector<python::PythonInterpreterInfo>& bases, const QString& location,
                       const QString& default_interpreter) {
  content_frame->setStyleSheet(QString::fromLatin1(kPythonDialogStyle));
  auto* column = new QVBoxLayout(content_frame);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(0);
  column->addWidget(
      python_dialog_label(QStringLiteral("Create a new Python virtual environment for this project:"), 12, content_frame));
  column->addSpacing(10);

  QVBoxLayout* form = nullptr;
  // This call sets form to the layout inside the scroll area. The two lambdas below capture that
  // pointer by reference, so it must be set before either one runs.
  QScrollArea* scroll = python_dialog_scroll_area(content_frame, 0, form);
  scroll->setMinimumHeight(350);
  QWidget* body = scroll->widget();
  const auto caption = [&](const QString& text) {
    QLabel* l = python_dialog_label(text, 12, body);
    l->setContentsMargins(10, 10, 10, 5);
    form->addWidget(l);
  };
  // Gives w a row of its own, with a stretch that keeps it at the left, and returns the row so
  // that more widgets can go beside it.
  const auto indented = [&](QWidget* w, int indent = 10) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(indent, 0, 10, 0);
    row->addWidget(w);
    row->addStretch(1);
    form->addLayout(row);
    return row;
  };

  caption(QStringLiteral("Environment Name:"));
  name_entry_ = new QLineEdit(body);
  name_entry_->setObjectName(QStringLiteral("venv_name"));
  name_entry_->setPlaceholderText(QStringLiteral(".venv"));
  name_entry_->setText(QStringLiteral(".venv"));
  name_entry_->setFixedWidth(400);
  indented(name_entry_);
  form->addSpacing(15);

  caption(QStringLiteral("Location:"));
  location_entry_ = new QLineEdit(body);
  location_entry_->setObjectName(QStringLiteral("venv_location"));
  location_entry_->setText(location);
  location_entry_->setFixedWidth(350);
  QHBoxLayout* location_row = indented(location_entry_);
  QPushButton* browse = python_dialog_button(QStringLiteral("Browse..."), "plain", body, 80, 30);
  browse->setObjectName(QStringLiteral("venv_browse"));
  connect(browse, &QPushButton::clicked, this, [this] { browse_location(); });
  // The row holds the entry at 0 and the stretch at 1, so the gap goes in at 1 and the button at
  // 2. Appended after the stretch, the button would sit at the far right.
  location_row->insertSpacing(1, 8);
  location_row->insertWidget(2, browse);
  form->addSpacing(15);

  caption(QStringLiteral("Base Python:"));
  base_group_ = new QButtonGroup(this);
  // Seven interpreters give five buttons, two give two. The explicit size_t lets min compare the
  // vector's size with an int constant.
  std::vector<python::PythonInterpreterInfo> offered(
      bases.begin(), bases.begin() + std::min<size_t>(bases.size(), kMaxBaseInterpreters));
  // At least one entry is guaranteed from here on, so front() below is valid and one button starts
  // out checked.
  if (offered.empty()) offered.push_back({default_interpreter, QStringLiteral("Python"), QStringLiteral("Unknown")});
  for (const auto& info : offered) {
    auto* radio = new QRadioButton(QStringLiteral("%1 (%2)").arg(info.name, info.version), body);
    radio->setFont(python_dialog_font(10));
    // The id is the count before the push, so the first button gets 0 and matches base_paths_[0].
    // Both vectors must grow together, or a button would yield another one's path.
    base_group_->addButton(radio, static_cast<int>(base_buttons_.size()));
    base_buttons_.push_back(radio);
    base_paths_.push_back(info.path);
    indented(radio, 20);
  }
  base_buttons_.front()->setChecked(true);
  form->addSpacing(15);

  upgrade_pip_ = new QCheckBox(QStringLiteral("Upgrade pip after creation"), body);
  upgrade_pip_->setChecked(true);
  install_packages_ = new QCheckBox(QStringLiteral("Install common packages (requests, numpy, pandas)"), body);
  for (QCheckBox* box : {upgrade_pip_, install_packages_}) {
    box->setFont(python_dialog_font(10));
    indented(box);
  }
  form->addSpacing(20);
  form->addStretch(1);
  column->addWidget(scroll, 1);
  column->addSpacing(15);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  create_btn_ = python_dialog_button(QStringLiteral("Create"), "accent", content_frame, 80, 35);
  create_btn_->setObjectName(QStringLiteral("venv_create"));
  connect(create_btn_, &QPushButton::clicked, this, [this] { press_create(); });
  buttons->addWidget(create_btn_);
  buttons->addSpacing(10);
  QPushButton* cancel = python_dialog_button(QStringLiteral("Cancel"), "plain", content_frame, 80, 35);
  cancel->setObjectName(QStringLiteral("venv_cancel"));
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  buttons->addWidget(cancel);
  column->addLayout(buttons);
}

void VenvDialog::browse_location() {
  if (!dialogs_) return;
  if (const auto folder = dialogs_->choose_folder(this, QStringLiteral("Select Virtual Environment Location"))) {
    location_entry_->setText(*folder);
  }
}

void VenvDialog::press_create() {
  // The method is public, so a direct call can arrive while the button is disabled; this check
  // turns it away.
  if (!create_btn_->isEnabled()) return;
  python::VenvRequest request;
  request.name = common::py_strip(name_entry_->text());
  // A name of spaces alone strips to empty and falls back to .venv, while an empty location stays
  // empty in the request.
  if (request.name.isEmpty()) request.name = QStringLiteral(".venv");
  request.location = common::py_strip(location_entry_->text());
  // checkedId is -1 when no button is checked; the path is then empty instead of an index out of
  // range.
  const int chosen = base_group_->checkedId();
  request.base_python = chosen >= 0 ? base_paths_[static_cast<size_t>(chosen)] : QString();
  request.upgrade_pip = upgrade_pip_->isChecked();
  request.install_packages = install_packages_->isChecked();
  // Only the chat line uses this joined path; the request keeps name and location apart. Location
  // /work/app and name .venv give /work/app/.venv.
  const QString target = request.location.isEmpty() ? request.name : QDir(request.location).filePath(request.name);
  if (callbacks_.chat_line) {
    callbacks_.chat_line(QStringLiteral("🔨 Creating virtual environment at: %1\n").arg(target), QStringLiteral("system"));
    callbacks_.chat_line(QStringLiteral("🐍 Using Python: %1\n").arg(request.base_python), QStringLiteral("system"));
  }
  // Disabled before the callback runs: if create called creation_finished at once, a later disable
  // would undo its enabling.
  create_btn_->setEnabled(false);
  if (callbacks_.create) callbacks_.create(request);
}

void VenvDialog::creation_finished(bool success) {
  create_btn_->setEnabled(true);
  if (success) accept();
}

}  // namespace zelo::ui::dialogs
