/*
 * Joins a line edit and two small arrow buttons into one number field. Clicks and the Up and Down
 * keys all lead to step(), which lets config::step_number_field work out the next text from the
 * row and the present text. The edit's text is the only place the value is kept.
 */
#include "ui/dialogs/spin_entry.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelo::ui::dialogs {

SpinEntry::SpinEntry(const config::FormRow& row, QWidget* parent) : QWidget(parent), row_(row) {
  setObjectName(QStringLiteral("spin_entry"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("spin_entry_text"));
  // Room for width_chars digits plus 12 pixels: with digits 8 wide and width_chars 6, 6 * 8 + 12 =
  // 60. Zero leaves the edit its ordinary width.
  if (row.width_chars > 0) {
    edit_->setFixedWidth(QFontMetrics(edit_->font()).horizontalAdvance(QLatin1Char('0')) * row.width_chars + 12);
  }
  edit_->installEventFilter(this);
  layout->addWidget(edit_);

  auto* arrows = new QVBoxLayout();
  arrows->setContentsMargins(0, 0, 0, 0);
  arrows->setSpacing(0);
  const auto arrow = [this, arrows](const char* glyph, const char* name, int direction) {
    auto* button = new QToolButton(this);
    button->setObjectName(QLatin1String(name));
    button->setText(QString::fromUtf8(glyph));
    QFont small = button->font();
    small.setPointSize(6);
    button->setFont(small);
    // A held button goes on sending clicks, so it keeps stepping; without a focus policy it leaves
    // the keyboard focus in the edit.
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(18, 12);
    connect(button, &QToolButton::clicked, this, [this, direction] { step(direction); });
    arrows->addWidget(button);
    return button;
  };
  up_ = arrow("▲", "spin_entry_up", +1);
  down_ = arrow("▼", "spin_entry_down", -1);
  layout->addLayout(arrows);
  layout->addStretch(1);
}

QString SpinEntry::text() const { return edit_->text(); }

void SpinEntry::setText(const QString& text) { edit_->setText(text); }

void SpinEntry::step(int direction) { edit_->setText(config::step_number_field(row_, edit_->text(), direction)); }

bool SpinEntry::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      step(key == Qt::Key_Up ? +1 : -1);
      // Consumed here, so the edit does not handle the key as well.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace zelo::ui::dialogs
