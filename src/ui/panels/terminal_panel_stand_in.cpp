/*
 * Shows a plain read-only output box with a command entry under it. Output is written straight
 * into the box behind a prefix chosen from its kind, and a command entered with Return goes to the
 * handler, if one is set.
 */
#include "ui/panels/terminal_panel_stand_in.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace zelo::ui::panels {
namespace {

QString prefix_of(const QString& kind) {
  if (kind.compare(QLatin1String("error"), Qt::CaseInsensitive) == 0) return QStringLiteral("ERROR: ");
  if (kind == QLatin1String("warning")) return QStringLiteral("WARNING: ");
  return QString();
}

}  // namespace

TerminalPanelStandIn::TerminalPanelStandIn(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("terminal_panel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* header = new QLabel(QStringLiteral("TERMINAL"), this);
  header->setObjectName(QStringLiteral("panel_header"));
  output_ = new QPlainTextEdit(this);
  output_->setObjectName(QStringLiteral("terminal_output"));
  output_->setReadOnly(true);
  output_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Past 5000 lines Qt drops the oldest ones from the top.
  output_->setMaximumBlockCount(5000);
  entry_ = new QLineEdit(this);
  entry_->setObjectName(QStringLiteral("terminal_entry"));
  entry_->setPlaceholderText(QStringLiteral("Enter command..."));
  layout->addWidget(header);
  layout->addWidget(output_, 1);
  layout->addWidget(entry_);
  connect(entry_, &QLineEdit::returnPressed, this, [this] {
    const QString command = entry_->text();
    // A blank entry is left as typed; other text is passed on untrimmed.
    if (command.trimmed().isEmpty()) return;
    entry_->clear();
    if (on_command_) on_command_(command);
  });
}

void TerminalPanelStandIn::append_output(const QString& text, const QString& kind) {
  QScrollBar* bar = output_->verticalScrollBar();
  // Read before the insertion, which can raise the maximum: a view at the end follows the new
  // text, one scrolled up is not pulled down.
  const bool at_end = bar->value() == bar->maximum();
  QTextCursor cursor(output_->document());
  cursor.movePosition(QTextCursor::End);
  // No line break is added, so `text` must carry its own.
  cursor.insertText(prefix_of(kind) + text);
  if (at_end) bar->setValue(bar->maximum());
}

void TerminalPanelStandIn::clear_output() { output_->clear(); }

QString TerminalPanelStandIn::output_text() const { return output_->toPlainText(); }

}  // namespace zelo::ui::panels
