/*
 * Shows a list of text entries with a question under it and sizes the box so that its buttons stay
 * on the screen. The constructor builds the widgets once and fits the box to the given area or the
 * primary screen; showEvent() fits it again when it is about to appear, now with the parent's
 * screen. Both go through fit_to(), which measures the wrapped text, limits the height and places
 * the box. The answer is the dialog's own result, accepted or rejected.
 */
#include "ui/dialogs/list_question_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>

namespace zelo::ui::dialogs {
namespace {

// Room kept free around the box on its screen, and what the window system
// adds to it (title bar and borders), so that the framed box fits.
constexpr int kScreenEdge = 16;
// Estimates added by hand, because the real frame size is not known until the window system has
// framed the box.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;
constexpr int kPreferredWidth = 760;
// The list shows at least this many lines, however small the screen.
constexpr int kListMinLines = 3;

QLabel* wrapped_label(const QString& text, const QString& name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  // A label left to itself guesses whether its text is markup; this makes tags in the question
  // show as typed.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

ListQuestionDialog::ListQuestionDialog(const ListQuestion& question, QWidget* parent, std::optional<QRect> area,
                                       BoxIcon kind, bool ok_only)
    : QDialog(parent), given_area_(area) {
  setObjectName(QStringLiteral("list_question_dialog"));
  setWindowTitle(question.title);
  setModal(true);
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);

  auto* head = new QHBoxLayout;
  auto* icon = new QLabel(this);
  const int icon_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  // Any kind other than Critical or Warning gets the information icon.
  const QStyle::StandardPixmap pixmap = kind == BoxIcon::Critical  ? QStyle::SP_MessageBoxCritical
                                        : kind == BoxIcon::Warning ? QStyle::SP_MessageBoxWarning
                                                                   : QStyle::SP_MessageBoxInformation;
  icon->setPixmap(style()->standardIcon(pixmap, nullptr, this).pixmap(icon_size, icon_size));
  icon->setAlignment(Qt::AlignTop);
  head->addWidget(icon, 0, Qt::AlignTop);
  QLabel* intro = wrapped_label(question.intro, QStringLiteral("list_question_intro"), this);
  // An empty intro is hidden but still created, so the icon keeps its row.
  intro->setVisible(!question.intro.isEmpty());
  head->addWidget(intro, 1);
  layout->addLayout(head);

  // One paragraph per entry with a blank line between; the text is the
  // entries' own (plain text, nothing interpreted).
  list_ = new QPlainTextEdit(this);
  list_->setObjectName(QStringLiteral("list_question_items"));
  list_->setReadOnly(true);
  list_->setUndoRedoEnabled(false);
  list_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Breaks at a space where it can and inside a word where it must, so a long address needs no
  // sideways scrolling.
  list_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  list_->setPlainText(question.items.join(QStringLiteral("\n\n")));
  list_->moveCursor(QTextCursor::Start);
  const QFontMetrics metrics(list_->font());
  // With a line spacing of 16 and a frame of 1 this is 3 * 16 + 2 + 8 = 58 pixels.
  list_->setMinimumHeight(kListMinLines * metrics.lineSpacing() + 2 * list_->frameWidth() + 8);
  layout->addWidget(list_, 1);

  if (!question.question.isEmpty())
    layout->addWidget(wrapped_label(question.question, QStringLiteral("list_question_question"), this));

  auto* buttons = new QDialogButtonBox(this);
  if (ok_only) {
    // no_ stays null here, which is how default_button() knows to return OK.
    yes_ = buttons->addButton(QDialogButtonBox::Ok);
    yes_->setDefault(true);
    connect(yes_, &QPushButton::clicked, this, &QDialog::accept);
  } else {
    yes_ = buttons->addButton(QDialogButtonBox::Yes);
    no_ = buttons->addButton(QDialogButtonBox::No);
    // A focused auto-default button takes over Enter. With that off for Yes, Enter still answers
    // No even when the focus has moved to Yes.
    yes_->setAutoDefault(false);
    no_->setAutoDefault(true);
    no_->setDefault(true);
    connect(yes_, &QPushButton::clicked, this, &QDialog::accept);
    connect(no_, &QPushButton::clicked, this, &QDialog::reject);
  }
  layout->addWidget(buttons);
  default_button()->setFocus();

  fit_to(given_area_.value_or(QRect()));
}

void ListQuestionDialog::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, for instance when a minimised window
  // returns; skipping them keeps the size and place the user gave the box.
  if (!event->spontaneous()) {
    QRect area = given_area_.value_or(QRect());
    if (area.isEmpty()) {
      QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
      if (screen) area = screen->availableGeometry();
    }
    fit_to(area);
    default_button()->setFocus();
  }
  QDialog::showEvent(event);
}

void ListQuestionDialog::fit_to(const QRect& given) {
  QRect area = given;
  if (area.isEmpty()) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen to measure, the size, the position and area_ stay as they were.
    if (!screen) return;
    area = screen->availableGeometry();
  }
  area_ = area;
  // An area of 1920 x 1040 leaves 1920 - 32 - 16 = 1872 by 1040 - 32 - 48 = 960, so the width
  // becomes 760. The lower bounds keep the box usable on a tiny area, even if it then sticks out.
  const int max_width = std::max(320, area.width() - 2 * kScreenEdge - kFrameWidth);
  const int max_height = std::max(240, area.height() - 2 * kScreenEdge - kFrameHeight);
  const int width = std::min(kPreferredWidth, max_width);

  // The list as tall as its wrapped entries would make it, the rest of the
  // box as its layout asks, and the whole within what the screen leaves:
  // past that the list scrolls and the buttons stay in view.
  const QFontMetrics metrics(list_->font());
  const int text_width = std::max(80, width - 2 * layout()->contentsMargins().left() - 40);
  qint64 lines = 0;
  const QStringList paragraphs = list_->toPlainText().split(QLatin1Char('\n'));
  for (const QString& paragraph : paragraphs) {
    // Estimates the wrapped lines: an advance of 1500 in a width of 698 gives 1 + 2 = 3, and a
    // blank separator counts as 1.
    lines += 1 + metrics.horizontalAdvance(paragraph) / text_width;
    // Stops measuring once the box is certain to be at its limit, and keeps the product below
    // within an int.
    if (lines > 10000) break;
  }
  const int list_wanted =
      static_cast<int>(std::min<qint64>(lines, 10000)) * metrics.lineSpacing() + 2 * list_->frameWidth() + 8;
  const int rest = std::max(0, layout()->sizeHint().height() - list_->sizeHint().height());
  // The inner min keeps the lower bound from passing the upper one, which std::clamp requires.
  // With rest 150, a wanted list of 2000 and a limit of 960, the box is 960 high and the list
  // scrolls.
  const int height = std::clamp(rest + list_wanted, std::min(max_height, rest + list_->minimumHeight()), max_height);
  // Also holds when the user drags the size grip, so the box cannot outgrow the area.
  setMaximumSize(max_width, max_height);
  resize(width, height);

  // Over the parent's window where it is, kept inside the area.
  QRect box(QPoint(0, 0), QSize(width + kFrameWidth, height + kFrameHeight));
  box.moveCenter(parentWidget() ? parentWidget()->window()->frameGeometry().center() : area.center());
  // The max() keeps the range valid when the box is wider than the area; the left edge then wins,
  // and below the top edge does.
  const int left = std::clamp(box.left(), area.left() + kScreenEdge,
                              std::max(area.left() + kScreenEdge, area.right() - kScreenEdge - box.width()));
  const int top = std::clamp(box.top(), area.top() + kScreenEdge,
                             std::max(area.top() + kScreenEdge, area.bottom() - kScreenEdge - box.height()));
  move(left, top);
}

}  // namespace zelo::ui::dialogs
