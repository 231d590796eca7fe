/*
 * Builds the suggestions window from the list the caller passes and turns its events into calls to
 * handlers set elsewhere. open() replaces whatever window is showing, builds one framed item per
 * suggestion and installs this object as the window's event filter. From then on eventFilter()
 * passes the navigation keys and the title bar's close to keys_, while an item's button calls the
 * apply callback with the item's index. window_ is the shared state: while it is null, close()
 * does nothing.
 */
#include "ui/editor/refactoring_popup.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <spdlog/spdlog.h>

#include "ui/dialogs/themed_toplevel.h"

namespace zelo::ui::editor {

namespace {

// The label starts without a parent; the layout it is added to hands it to that layout's widget,
// which then owns it.
QLabel* label(const QString& text, int point_size, const QString& color, bool bold = false) {
  auto* l = new QLabel(text);
  QFont font(QStringLiteral("Arial"), point_size);
  font.setBold(bold);
  l->setFont(font);
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
  return l;
}

// The match is exact and in lower case: "medium" gives amber, while "low", "High" or an empty text
// falls through to grey.
QString benefit_color(const QString& benefit) {
  if (benefit == QLatin1String("high")) return QStringLiteral("#22c55e");
  if (benefit == QLatin1String("medium")) return QStringLiteral("#f59e0b");
  return QStringLiteral("#9ca3af");
}

// The scale runs opposite to benefit_color: high is red, and anything but "high" or "medium" is
// green.
QString risk_color(const QString& risk) {
  if (risk == QLatin1String("high")) return QStringLiteral("#ef4444");
  if (risk == QLatin1String("medium")) return QStringLiteral("#f59e0b");
  return QStringLiteral("#22c55e");
}

QWidget* item_widget(const assist::quality::RefactoringSuggestion& s, const std::function<void()>& apply) {
  auto* item = new QFrame;
  item->setObjectName(QStringLiteral("refactoring_item"));
  // The selector by object name keeps the border on the frame itself; the labels inside are
  // QFrames too and would otherwise be outlined as well.
  item->setStyleSheet(QStringLiteral("#refactoring_item { border: 1px solid #2b2b2b; border-radius: 6px; }"));
  auto* layout = new QVBoxLayout(item);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(4);

  auto* title_row = new QHBoxLayout;
  title_row->addWidget(label(s.title, 12, QStringLiteral("#f3f4f6"), true), 1);
  title_row->addWidget(label(QStringLiteral("Benefit: %1").arg(s.benefit), 10, benefit_color(s.benefit)));
  layout->addLayout(title_row);

  auto* description = label(s.description, 10, QStringLiteral("#9ca3af"));
  description->setWordWrap(true);
  description->setMaximumWidth(550);
  layout->addWidget(description);

  auto* info_row = new QHBoxLayout;
  info_row->addWidget(label(QStringLiteral("Effort: %1").arg(s.effort), 9, QStringLiteral("#60a5fa")));
  info_row->addWidget(label(QStringLiteral("Risk: %1").arg(s.risk_level), 9, risk_color(s.risk_level)));
  info_row->addStretch(1);
  // Confidence is a fraction, shown with one decimal: 0.875 becomes "Confidence: 87.5%".
  info_row->addWidget(label(QStringLiteral("Confidence: %1%").arg(s.confidence * 100.0, 0, 'f', 1), 9,
                            QStringLiteral("#c084fc")));
  layout->addLayout(info_row);

  auto* button_row = new QHBoxLayout;
  button_row->addStretch(1);
  auto* button = new QPushButton(QStringLiteral("Apply"));
  button->setObjectName(QStringLiteral("refactoring_apply"));
  button->setFixedSize(60, 25);
  // A click must not move the focus to the button, or the next Up or Down would no longer go to
  // the window that eventFilter() watches.
  button->setFocusPolicy(Qt::NoFocus);
  QObject::connect(button, &QPushButton::clicked, button, [apply] { apply(); });
  button_row->addWidget(button);
  layout->addLayout(button_row);
  return item;
}

}  // namespace

RefactoringPopup::RefactoringPopup(QWidget* parent) : parent_(parent) {}

// The filter comes off first, so that destroying the window cannot call back into keys_. window_
// is already null if the window was destroyed some other way.
RefactoringPopup::~RefactoringPopup() {
  if (window_) {
    window_->removeEventFilter(this);
    delete window_.data();
  }
}

void RefactoringPopup::open(const std::vector<assist::quality::RefactoringSuggestion>& shown,
                            std::function<void(int index)> apply) {
  try {
    close();
    auto* window = new dialogs::ThemedToplevel(parent_, QStringLiteral("Refactoring Suggestions"), 600, 400);
    window->setObjectName(QStringLiteral("refactoring_popup"));
    window->setModal(false);
    // Closing only hides the window; its deletion is left to close() and the destructor.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* outer = new QVBoxLayout(window->content_frame);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    for (size_t i = 0; i < shown.size(); ++i) {
      // Each item keeps its own copy of the callback and its index in `shown`, so neither has to
      // outlive this call.
      layout->addWidget(item_widget(shown[i], [apply, i] { apply(static_cast<int>(i)); }));
    }
    layout->addStretch(1);
    scroll->setWidget(list);
    outer->addWidget(scroll);
    window->installEventFilter(this);
    window_ = window;
    window->show_modal(parent_);
    // The filter sits on the window alone, so the window itself needs the focus for the keys to
    // arrive.
    window->setFocus();
  } catch (const std::exception& e) {
    spdlog::error("Show refactoring popup error: {}", e.what());
  }
}

dialogs::ThemedToplevel* RefactoringPopup::window() const { return window_.data(); }

// This can run inside an event or button click of the very window it closes, hence deleteLater()
// instead of a direct delete. Clearing window_ and removing the filter first means that hiding
// cannot come back as another Escape.
void RefactoringPopup::close() {
  if (!window_) return;
  auto* window = window_.data();
  window_ = nullptr;
  window->removeEventFilter(this);
  window->hide();
  window->deleteLater();
}

bool RefactoringPopup::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    std::function<void()>* handler = nullptr;
    switch (key->key()) {
      case Qt::Key_Up:
        handler = &keys_.up;
        break;
      case Qt::Key_Down:
        handler = &keys_.down;
        break;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        handler = &keys_.select;
        break;
      case Qt::Key_Escape:
        handler = &keys_.escape;
        break;
      default:
        return false;
    }
    // A key without a handler is still consumed. The handler may call close(), so nothing after it
    // touches the window.
    if (*handler) (*handler)();
    return true;
  }
  if (event->type() == QEvent::Close) {
    // The title bar's close: the controller forgets the window.
    if (keys_.escape) keys_.escape();
    return true;
  }
  return false;
}

}  // namespace zelo::ui::editor
