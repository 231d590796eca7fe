#include "ui/panels/todo_list_widget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <spdlog/spdlog.h>

#include "core/common/ui_scheduler.h"
#include "core/logging/qstring_format.h"
#include "core/tracking/todo_list_model.h"

namespace zelo::ui::panels {

namespace {

const QString kDoneColor = QStringLiteral("#10a37f");
const QString kCurrentColor = QStringLiteral("#ffa500");
const QString kOpenColor = QStringLiteral("#666666");

QFont arial(int point_size, bool bold = false) {
  QFont font(QStringLiteral("Arial"), point_size);
  font.setBold(bold);
  return font;
}

QString color_of(const QLabel* label) { return label ? label->property("todo_color").toString() : QString(); }

// The colour is also kept as a property, so that color_of() can read it back without parsing the
// style sheet.
void set_colored(QLabel* label, const QString& color) {
  label->setProperty("todo_color", color);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
}

}  // namespace

TodoListWidget::TodoListWidget(tracking::TodoListModel& model, common::UiScheduler* scheduler, QWidget* parent)
    : QFrame(parent), model_(model), scheduler_(scheduler) {
  setObjectName(QStringLiteral("todo_list_widget"));
  // Comes before the first update because render() writes to these widgets unchecked.
  build();
  // The list belongs to the model, which may already hold one (restored,
  // or installed before the chat column existed): show it, never clear it.
  update_display();
}

TodoListWidget::~TodoListWidget() {
  *alive_ = false;
  // The id counts only while a render is pending, as render() sets it back to 0. The path without
  // a scheduler needs no cancel: Qt drops that call together with the widget.
  if (render_pending_ && scheduler_ && pending_timer_ != 0) scheduler_->cancel(pending_timer_);
}

void TodoListWidget::build() {
  setStyleSheet(QStringLiteral("QFrame#todo_list_widget { background: #2b2b2b; border-radius: 8px; }"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("todo_header"));
  // The same height as the collapsed widget, so collapsing leaves exactly the header in view.
  header_->setFixedHeight(kCollapsedHeight);
  header_->setCursor(Qt::PointingHandCursor);
  auto* header_layout = new QHBoxLayout(header_);
  header_layout->setContentsMargins(5, 2, 5, 2);
  progress_label_ = new QLabel(QStringLiteral("0/0 Tasks done"), header_);
  progress_label_->setFont(arial(10));
  set_colored(progress_label_, QStringLiteral("#9a9a9a"));
  expand_button_ = new QToolButton(header_);
  expand_button_->setText(QStringLiteral("▼"));
  expand_button_->setFixedSize(25, 25);
  expand_button_->setAutoRaise(true);
  expand_button_->setStyleSheet(
      QStringLiteral("QToolButton { background: transparent; color: #888888; border: none; border-radius: 4px; }"
                     "QToolButton:hover { background: #3a3a3a; }"));
  header_layout->addWidget(progress_label_, 1);
  header_layout->addWidget(expand_button_, 0);
  layout->addWidget(header_);
  header_->installEventFilter(this);
  // The label covers most of the header and gets the presses made on it, so it is watched too.
  progress_label_->installEventFilter(this);
  connect(expand_button_, &QToolButton::clicked, this, [this] { toggle_expand(); });

  content_ = new QFrame(this);
  content_->setObjectName(QStringLiteral("todo_content"));
  content_->setStyleSheet(QStringLiteral("QFrame#todo_content { background: #1a1a1a; border-radius: 8px; }"));
  auto* content_layout = new QVBoxLayout(content_);
  content_layout->setContentsMargins(8, 6, 8, 6);
  content_layout->setSpacing(5);
  title_label_ = new QLabel(QStringLiteral("Task List"), content_);
  title_label_->setFont(arial(12, true));
  set_colored(title_label_, QStringLiteral("#ffffff"));
  progress_bar_ = new QProgressBar(content_);
  // Progress is counted in thousandths, which moves the bar in finer steps than whole percents.
  progress_bar_->setRange(0, 1000);
  progress_bar_->setValue(0);
  progress_bar_->setTextVisible(false);
  progress_bar_->setFixedHeight(6);
  progress_bar_->setStyleSheet(QStringLiteral("QProgressBar { background: #3a3a3a; border: none; border-radius: 3px; }"
                                              "QProgressBar::chunk { background: #10a37f; border-radius: 3px; }"));
  scroll_ = new QScrollArea(content_);
  scroll_->setFixedHeight(200);
  // Rows take the width of the view, so long task texts wrap instead of running off the side,
  // where no scroll bar would reach them.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  rows_host_ = new QWidget(scroll_);
  rows_host_->setObjectName(QStringLiteral("todo_rows"));
  rows_host_->setStyleSheet(QStringLiteral("QWidget#todo_rows { background: transparent; }"));
  rows_layout_ = new QVBoxLayout(rows_host_);
  rows_layout_->setContentsMargins(0, 0, 0, 0);
  rows_layout_->setSpacing(4);
  // The stretch stays the last item and pushes the rows to the top; add_row() counts on it being
  // there.
  rows_layout_->addStretch(1);
  scroll_->setWidget(rows_host_);
  content_layout->addWidget(title_label_);
  content_layout->addWidget(progress_bar_);
  content_layout->addWidget(scroll_, 1);
  layout->addWidget(content_, 1);
  content_->hide();
  setFixedHeight(kCollapsedHeight);
}

bool TodoListWidget::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == header_ || watched == progress_label_) && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    toggle_expand();
    // Consumes the press. A press on the label would otherwise travel on to the header, be caught
    // here again and toggle the panel straight back.
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

void TodoListWidget::update_todo_list_from_ai(const QString& title, const std::vector<tracking::TodoTaskEntry>& tasks) {
  try {
    // If the install throws, no redraw is requested and the error is only logged, not passed to
    // the caller.
    model_.install(title, tasks);
    spdlog::info("✅ Todo list updated from AI: {} with {} tasks", title, tasks.size());
    update_display();
  } catch (const std::exception& e) {
    spdlog::error("Error updating todo list from AI: {}", e.what());
  }
}

void TodoListWidget::mark_task_completed(const QString& task_id) {
  try {
    // When the model answers false, nothing is saved or redrawn.
    if (model_.mark_task_completed(task_id)) {
      save_todo_data();
      update_display();
    }
  } catch (const std::exception& e) {
    spdlog::error("Error marking todo task: {}", e.what());
  }
}

void TodoListWidget::clear_todo_list() {
  try {
    model_.clear();
    auto_load = false;
    update_display();
  } catch (const std::exception& e) {
    spdlog::error("Error clearing todo list: {}", e.what());
  }
}

std::optional<tracking::TodoList> TodoListWidget::current_list() const { return model_.snapshot(); }

void TodoListWidget::update_display() {
  // Dropping the request loses nothing, because the pending render reads the model only when it
  // runs: three changes in a row give one render that shows the third.
  if (render_pending_) return;
  try {
    render_pending_ = true;
    std::weak_ptr<bool> alive = alive_;
    auto run = [this, alive] {
      // The weak pointer must be checked before anything else, since `this` may be gone by now.
      // The flag itself is false after safe_destroy(), while the widget still waits for its
      // deletion.
      const auto still = alive.lock();
      if (still && *still) render();
    };
    if (scheduler_) {
      // Relies on call_later() returning before `run` is called; otherwise the id stored here
      // would overwrite the 0 set by render().
      pending_timer_ = scheduler_->call_later(0, run);
    } else {
      QTimer::singleShot(0, this, run);
    }
  } catch (const std::exception& e) {
    // Without this reset every later update would return early and the panel would never be drawn
    // again.
    render_pending_ = false;
    spdlog::error("Error scheduling todo display update: {}", e.what());
  }
}

void TodoListWidget::toggle_expand() {
  expanded_ = !expanded_;
  expand_button_->setText(expanded_ ? QStringLiteral("▲") : QStringLiteral("▼"));
  content_->setVisible(expanded_);
  // The height is fixed, so it has to change along with the visibility, or the shown body would
  // get no room.
  setFixedHeight(expanded_ ? kExpandedHeight : kCollapsedHeight);
}

// Stops drawing at once and leaves the deletion to the event loop, so code of this widget still on
// the call stack can finish. An update requested afterwards may still be scheduled, but its
// callback finds the flag false and draws nothing.
void TodoListWidget::safe_destroy() {
  try {
    if (render_pending_ && scheduler_ && pending_timer_ != 0) scheduler_->cancel(pending_timer_);
    // Also keeps the destructor from cancelling the same timer again.
    render_pending_ = false;
    *alive_ = false;
    clear_rows();
    deleteLater();
  } catch (const std::exception& e) {
    spdlog::error("Error destroying todo widget: {}", e.what());
  }
}

void TodoListWidget::clear_rows() {
  for (const QPointer<QFrame>& row : row_frames_) {
    // Deleted directly rather than later, so the old rows have left the layout before new ones are
    // inserted. A row that Qt has already destroyed reads as null here.
    if (row) delete row.data();
  }
  row_frames_.clear();
}

void TodoListWidget::render() {
  // Lowered before the drawing, so a failure below cannot block later updates.
  render_pending_ = false;
  pending_timer_ = 0;
  ++render_count_;
  try {
    clear_rows();
    const std::optional<tracking::TodoList> list = model_.snapshot();
    // Having no list differs from having an empty one, which shows its title and "0/0 Tasks done".
    if (!list) {
      progress_label_->setText(QStringLiteral("No tasks"));
      title_label_->setText(QStringLiteral("No Active Tasks"));
      progress_bar_->setValue(0);
      return;
    }
    title_label_->setText(list->display_title());
    const int total = static_cast<int>(list->items.size());
    const int done = list->completed_count();
    progress_label_->setText(QStringLiteral("%1/%2 Tasks done").arg(done).arg(total));
    // Two of three done gives 2 * 1000 / 3 = 666. The product is formed in 64 bits because an int
    // would overflow from 2,147,484 done items on; an empty list gives 0 instead of dividing by
    // zero.
    progress_bar_->setValue(total > 0 ? static_cast<int>(static_cast<int64_t>(done) * 1000 / total) : 0);
    bool current_found = false;
    for (size_t i = 0; i < list->items.size(); ++i) {
      const tracking::TodoItem& item = list->items[i];
      // The first open item is the current one: done, open, open is drawn as ✓, ◉, ○. With
      // everything done there is none.
      const bool is_current = !current_found && !item.completed;
      if (is_current) current_found = true;
      // Caught per row, so one that fails is logged and the rest still appear.
      try {
        add_row(item, is_current);
      } catch (const std::exception& e) {
        spdlog::error("Error creating task widget {}: {}", i, e.what());
      }
    }
  } catch (const std::exception& e) {
    spdlog::error("Error updating todo display: {}", e.what());
  }
}

void TodoListWidget::add_row(const tracking::TodoItem& item, bool is_current) {
  auto* row = new QFrame(rows_host_);
  row->setObjectName(QStringLiteral("todo_row"));
  row->setStyleSheet(QStringLiteral("QFrame#todo_row { background: #2a2a2a; border-radius: 6px; }"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(5, 2, 5, 2);
  layout->setSpacing(4);
  auto* symbol = new QLabel(row);
  symbol->setObjectName(QStringLiteral("todo_symbol"));
  symbol->setFont(arial(12));
  symbol->setFixedWidth(20);
  if (item.completed) {
    symbol->setText(QStringLiteral("✓"));
    set_colored(symbol, kDoneColor);
  } else if (is_current) {
    symbol->setText(QStringLiteral("◉"));
    set_colored(symbol, kCurrentColor);
  } else {
    symbol->setText(QStringLiteral("○"));
    set_colored(symbol, kOpenColor);
  }
  auto* text = new QLabel(row);
  text->setObjectName(QStringLiteral("todo_text"));
  // Task text is shown literally; anything in it that looks like markup is not interpreted.
  text->setTextFormat(Qt::PlainText);
  text->setText(item.content);
  text->setFont(arial(10));
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  set_colored(text, item.completed ? QStringLiteral("#cccccc") : QStringLiteral("#ffffff"));
  layout->addWidget(symbol, 0, Qt::AlignTop);
  layout->addWidget(text, 1);
  // Goes in just before the stretch, which keeps the list's order: with two rows present the count
  // is 3 and the new row gets index 2.
  rows_layout_->insertWidget(rows_layout_->count() - 1, row);
  // Only watched here; the row belongs to `rows_host_`.
  row_frames_.emplace_back(row);
}

// These getters read the widgets, not the model, so a change shows up in them only after its
// render has run.
QString TodoListWidget::progress_text() const { return progress_label_->text(); }
QString TodoListWidget::title_text() const { return title_label_->text(); }
int TodoListWidget::progress_value() const { return progress_bar_->value(); }

std::vector<TodoListWidget::RowView> TodoListWidget::rows() const {
  std::vector<RowView> out;
  for (const QPointer<QFrame>& row : row_frames_) {
    if (!row) continue;
    // The labels are found by the object names given in add_row(), so both places must change
    // together; a label not found yields empty strings.
    const auto* symbol = row->findChild<QLabel*>(QStringLiteral("todo_symbol"));
    const auto* text = row->findChild<QLabel*>(QStringLiteral("todo_text"));
    out.push_back(RowView{symbol ? symbol->text() : QString(), color_of(symbol), text ? text->text() : QString(),
                          color_of(text)});
  }
  return out;
}

}  // namespace zelo::ui::panels
