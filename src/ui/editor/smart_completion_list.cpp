/*
 * Shows suggestions in a dialog and reports the chosen one through the handler given at
 * construction. _show_completion_popup() stores the whole list, resets the position and builds the
 * rows, tagging each with its index. eventFilter() then receives both mouse presses on rows and
 * keys on the window; the two routes meet in choose(), which calls the handler and then closes the
 * window.
 */
#include "ui/editor/smart_completion_list.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zelo::ui::editor {

namespace {

// Which suggestion a row (or one of its labels) stands for.
const char* const kRowIndex = "completion_row";

}  // namespace

SmartCompletionList::SmartCompletionList(QWidget* parent, ChooseHandler choose)
    : parent_(parent), choose_(std::move(choose)) {}

SmartCompletionList::~SmartCompletionList() { _close_completion_popup(); }

void SmartCompletionList::_show_completion_popup(const std::vector<Suggestion>& suggestions) {
  _close_completion_popup();
  auto* window = new QDialog(parent_);
  completion_popup_ = window;
  window->setObjectName(QStringLiteral("code_completions"));
  window->setWindowTitle(QStringLiteral("Code Completions"));
  // Closing by the title bar also destroys the dialog; completion_popup_ is a QPointer and then
  // becomes null by itself.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->resize(400, 300);
  auto* outer = new QVBoxLayout(window);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(window);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* column_widget = new QWidget(scroll);
  auto* column = new QVBoxLayout(column_widget);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(2);
  scroll->setWidget(column_widget);
  outer->addWidget(scroll);

  current_completions_ = suggestions;
  // Return pressed right after opening therefore chooses the first suggestion.
  completion_position_ = 0;

  QFont text_font(QStringLiteral("Courier"), 12);
  text_font.setBold(true);
  const QFont info_font(QStringLiteral("Arial"), 10);
  // Only the rows are capped, not the stored list: with 20 suggestions 15 rows are built, yet Down
  // can reach index 19.
  const size_t rows = std::min<size_t>(suggestions.size(), kMaxRows);
  for (size_t i = 0; i < rows; ++i) {
    const Suggestion& s = suggestions[i];
    auto* row = new QWidget(column_widget);
    row->setObjectName(QStringLiteral("completion_row"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 2, 4, 2);
    auto* text = new QLabel(s.text, row);
    text->setObjectName(QStringLiteral("completion_text"));
    text->setFont(text_font);
    // Both values go in through one arg() call, so a "%2" inside the type is not replaced. Type
    // "keyword" with confidence 0.925 reads "keyword (92.5%)".
    auto* info = new QLabel(QStringLiteral("%1 (%2%)").arg(s.type, QString::number(s.confidence * 100, 'f', 1)), row);
    info->setObjectName(QStringLiteral("completion_info"));
    info->setFont(info_font);
    info->setStyleSheet(QStringLiteral("color: gray;"));
    line->addWidget(text);
    line->addStretch(1);
    line->addWidget(info);
    // A press reaches the label under the pointer before the row, so the labels carry the index
    // and the filter too.
    for (QWidget* w : {row, static_cast<QWidget*>(text), static_cast<QWidget*>(info)}) {
      w->setProperty(kRowIndex, static_cast<qulonglong>(i));
      w->installEventFilter(this);
    }
    column->addWidget(row);
  }
  column->addStretch(1);
  window->installEventFilter(this);
  window->show();
  window->raise();
  window->activateWindow();
  window->setFocus();
}

void SmartCompletionList::_completion_navigate_up() {
  if (completion_position_ > 0) --completion_position_;
  _highlight_completion_item();
}

// Stops at the last entry without wrapping: with 3 suggestions, position 2 stays 2. With an empty
// list it stays 0.
void SmartCompletionList::_completion_navigate_down() {
  if (completion_position_ + 1 < static_cast<int>(current_completions_.size())) ++completion_position_;
  _highlight_completion_item();
}

// The range check matters for an empty list, where position 0 points at nothing.
void SmartCompletionList::_completion_select() {
  if (completion_position_ < 0 || completion_position_ >= static_cast<int>(current_completions_.size())) return;
  choose(static_cast<size_t>(completion_position_));
}

// The pointer is cleared before closing, so a nested call finds nothing to close. Because of
// WA_DeleteOnClose, Qt deletes the dialog later from the event loop, so it still exists while the
// key press that closed it is being handled. The stored suggestions and position stay until the
// next show.
void SmartCompletionList::_close_completion_popup() {
  if (QWidget* window = completion_popup_.data()) {
    completion_popup_.clear();
    window->removeEventFilter(this);
    window->close();
  }
}

// `index` must be below the size of current_completions_; both callers check this first.
void SmartCompletionList::choose(size_t index) {
  // Copies: the handler may open another list.
  const std::vector<Suggestion> suggestions = current_completions_;
  const Suggestion chosen = suggestions[index];
  if (choose_) choose_(chosen, suggestions);
  _close_completion_popup();
}

bool SmartCompletionList::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    // Widgets without the property, such as the window itself, give an invalid value, and their
    // presses pass through.
    const QVariant index = watched->property(kRowIndex);
    if (index.isValid() && index.toULongLong() < current_completions_.size()) {
      choose(static_cast<size_t>(index.toULongLong()));
      return true;
    }
    return false;
  }
  // Consuming the handled keys also keeps QDialog from acting on Return and Escape itself.
  if (watched != completion_popup_ || event->type() != QEvent::KeyPress) return false;
  switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Up:
      _completion_navigate_up();
      return true;
    case Qt::Key_Down:
      _completion_navigate_down();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      _completion_select();
      return true;
    case Qt::Key_Escape:
      _close_completion_popup();
      return true;
    default:
      return false;
  }
}

}  // namespace zelo::ui::editor
