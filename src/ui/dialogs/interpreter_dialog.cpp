/*
 * Builds a non-modal chooser with one row per interpreter and passes the outcome to its owner
 * through callbacks. The constructor stores its arguments and runs build(), which wires each
 * button to one of the public actions. The row index links everything: interpreters_,
 * select_buttons_ and selected_ count in the same order, and the list is not changed after
 * construction. A choice leaves either through a selected row and OK, or through a browsed file,
 * which skips the selection.
 */
#include "ui/dialogs/interpreter_dialog.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/dialogs/dialog_port.h"
#include "ui/dialogs/python_dialog_parts.h"

namespace zelo::ui::dialogs {

// Patterns in the brackets are separated by spaces; python3.* is the one that lets a versioned
// name such as python3.11 show.
const QString InterpreterSelectionDialog::kFindMoreFilter =
    QStringLiteral("Python executable (python python3 python3.*);;All files (*)");

InterpreterSelectionDialog::InterpreterSelectionDialog(QWidget* parent,
                                                       std::vector<python::PythonInterpreterInfo> interpreters,
                                                       std::shared_ptr<DialogPort> dialogs,
                                                       InterpreterDialogCallbacks callbacks)
    : ThemedToplevel(parent, QStringLiteral("Select Python Interpreter"), 600, 500),
      interpreters_(std::move(interpreters)),
      dialogs_(std::move(dialogs)),
      callbacks_(std::move(callbacks)) {
  setObjectName(QStringLiteral("interpreter_dialog"));
  // Closing also deletes the dialog, so an owner that keeps a pointer needs one that notices the
  // deletion, such as QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  // Comes last because build() reads interpreters_ to make the rows.
  build();
}

void InterpreterSelectionDialog::build() {
  content_frame->setStyleSheet(QString::fromLatin1(kPythonDialogStyle));
  auto* column = new QVBoxLayout(content_frame);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(0);
  column->addWidget(python_dialog_label(QStringLiteral("Choose the Python interpreter to use for this workspace:"), 12,
                                        content_frame));
  column->addSpacing(15);

  // The helper sets `rows` to the layout inside the scroll area; it is null until that call
  // returns.
  QVBoxLayout* rows = nullptr;
  QScrollArea* scroll = python_dialog_scroll_area(content_frame, 6, rows);
  scroll->setObjectName(QStringLiteral("interpreter_list"));
  // The height stays the same for any number of interpreters; a longer list scrolls, so the
  // buttons below keep their place.
  scroll->setFixedHeight(300);
  QWidget* body = scroll->widget();
  for (size_t i = 0; i < interpreters_.size(); ++i) {
    const auto& info = interpreters_[i];
    rows->addSpacing(5);
    auto* row = new QFrame(body);
    row->setObjectName(QStringLiteral("interpreter_row"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(10, 10, 10, 10);
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    text->addWidget(python_dialog_label(info.name, 12, row, true));
    for (const QString& detail : {info.path, QStringLiteral("Version: %1").arg(info.version)}) {
      QLabel* l = python_dialog_label(detail, 10, row);
      // A dynamic property that a style sheet can select on, which tells the path and version
      // lines from the name.
      l->setProperty("role", QStringLiteral("detail"));
      text->addWidget(l);
    }
    line->addLayout(text, 1);
    QPushButton* select = python_dialog_button(QStringLiteral("Select"), "plain", row, 80, 30);
    select->setObjectName(QStringLiteral("select_button_%1").arg(i));
    // `i` is captured by value, so each button keeps its own row number after the loop moves on.
    connect(select, &QPushButton::clicked, this, [this, i] { select_row(static_cast<int>(i)); });
    select_buttons_.push_back(select);
    line->addWidget(select, 0, Qt::AlignVCenter);
    rows->addWidget(row);
    rows->addSpacing(5);
  }
  // Takes the spare height, so that a short list sits at the top.
  rows->addStretch(1);
  column->addWidget(scroll);
  column->addSpacing(20);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(0);
  // The connected actions capture just `this`; the references held by this helper are used during
  // build() alone.
  const auto add = [&](const QString& text, const char* name, const char* role, int width, auto action) {
    QPushButton* b = python_dialog_button(text, role, content_frame, width, 35);
    b->setObjectName(QString::fromLatin1(name));
    connect(b, &QPushButton::clicked, this, action);
    buttons->addWidget(b);
    return b;
  };
  add(QStringLiteral("Find More..."), "find_more_btn", "plain", 120, [this] { find_more(); });
  buttons->addSpacing(10);
  add(QStringLiteral("Create Virtual Environment"), "create_venv_btn", "accent", 180, [this] { open_venv_dialog(); });
  buttons->addStretch(1);
  add(QStringLiteral("OK"), "ok_btn", "accent", 80, [this] { accept_choice(); });
  buttons->addSpacing(10);
  add(QStringLiteral("Cancel"), "cancel_btn", "plain", 80, [this] { reject(); });
  column->addLayout(buttons);
  column->addStretch(1);
}

// Repaints all the buttons from selected_, so the former choice loses its accent without being
// remembered. With selected_ at 2, button 2 is accented and the others are plain; with no
// selection all are plain.
void InterpreterSelectionDialog::paint_select_buttons() {
  for (size_t i = 0; i < select_buttons_.size(); ++i) {
    set_python_button_role(select_buttons_[i], selected_ && static_cast<size_t>(*selected_) == i ? "accent" : "plain");
  }
}

void InterpreterSelectionDialog::select_row(int index) {
  // An index outside the list changes nothing, so selected_ is either empty or a valid position,
  // and accept_choice() can index with it unchecked.
  if (index < 0 || static_cast<size_t>(index) >= interpreters_.size()) return;
  selected_ = index;
  paint_select_buttons();
}

void InterpreterSelectionDialog::accept_choice() {
  // OK stays enabled with nothing selected; pressing it then writes a chat line and leaves the
  // dialog open.
  if (!selected_) {
    if (callbacks_.chat_line) callbacks_.chat_line(QStringLiteral("⚠️ Please select an interpreter first\n"), QStringLiteral("warning"));
    return;
  }
  const python::PythonInterpreterInfo chosen = interpreters_[static_cast<size_t>(*selected_)];
  if (callbacks_.apply) callbacks_.apply(chosen);
  accept();
}

// Writes the chat line before the chooser opens, so it appears even if the user then cancels.
void InterpreterSelectionDialog::find_more() {
  if (callbacks_.chat_line) callbacks_.chat_line(QStringLiteral("📁 Browse for Python interpreter manually\n"), QStringLiteral("system"));
  if (!dialogs_) return;
  const std::optional<QString> file =
      dialogs_->choose_open_file(this, QStringLiteral("Select Python Interpreter"), kFindMoreFilter);
  // A cancelled chooser, an empty name or a file that does not exist leaves the dialog open with
  // its selection unchanged.
  if (!file || file->isEmpty() || !QFileInfo::exists(*file)) return;
  const QString path = QFileInfo(*file).absoluteFilePath();
  // The file is not run to learn its version, so the entry says "Manual" instead. Choosing
  // /opt/bin/python3.11 gives the name "Python (python3.11)".
  const python::PythonInterpreterInfo manual{path, QStringLiteral("Python (%1)").arg(QFileInfo(path).fileName()),
                                             QStringLiteral("Manual")};
  if (callbacks_.apply) callbacks_.apply(manual);
  accept();
}

// Passes this dialog as the host and does not close it or change the selection.
void InterpreterSelectionDialog::open_venv_dialog() {
  if (callbacks_.create_virtual_environment) callbacks_.create_virtual_environment(this);
}

}  // namespace zelo::ui::dialogs
