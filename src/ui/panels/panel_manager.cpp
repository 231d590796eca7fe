/*
 * Runs the bottom area with its Problems, Output and Debug tabs, and a registry that shows and
 * hides panels by id. Console text passes through two queues: enqueue adds lines to queue_ under
 * queue_mutex_, and a scheduled poll moves them to backlog_ and writes them to the consoles in
 * chunks within a time budget. Problem changes go to the shared buckets first, then
 * _render_problems brings the model, the stale note and the tab count in line with them. Apart
 * from queueing text, the work belongs on the UI thread, and shutdown() ends both the queue and
 * the polling.
 */
#include "ui/panels/panel_manager.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <spdlog/spdlog.h>

#include "core/diagnostics/problem_text.h"
#include "core/logging/qstring_format.h"
#include "ui/panels/problem_row_delegate.h"
#include "ui/panels/problems_model.h"
#include "ui/panels/problems_view.h"

namespace zelo::ui::panels {

namespace {

// These ids are the keys shared by the tab frames, captions, counts, consoles and panel registry,
// so one tab must use the same id in all of them.
const QString kProblems = QStringLiteral("problems");
const QString kOutput = QStringLiteral("output");
const QString kDebug = QStringLiteral("debug");

// The notebook and its views: flat, dark, no borders; the selected tab on
// #555555, a hovered one on #444444.
const char* const kNotebookStyle = R"(
QTabWidget#bottom_notebook::pane { border: 0; background: #1e1e1e; top: 0px; }
QTabWidget#bottom_notebook > QTabBar { background: #1e1e1e; }
QTabWidget#bottom_notebook > QTabBar::tab { background: #1e1e1e; color: #d4d4d4; padding: 4px 10px; border: 0;
  margin: 0 2px; }
QTabWidget#bottom_notebook > QTabBar::tab:selected { background: #555555; color: #ffffff; }
QTabWidget#bottom_notebook > QTabBar::tab:hover:!selected { background: #444444; color: #cccccc; }
QFrame#bottom_tab { background: #1e1e1e; border: 0; }
QPlainTextEdit#bottom_console, QListView#problems_view { background: #1e1e1e; color: #cccccc; border: 0;
  selection-background-color: #555555; selection-color: #ffffff; }
QLabel#problems_stale_note { background: #1e1e1e; color: #d7ba7d; padding: 0 4px 2px 4px; }
)";

QFont console_font() { return QFont(QStringLiteral("Consolas"), 10); }

// Compares with the thread the object lives in, which for a widget is the UI thread.
bool on_ui_thread(const QObject* object) { return QThread::currentThread() == object->thread(); }

// Logs a std::exception under the given label instead of letting it out. In the poll this matters
// most: an exception that escaped there would skip the schedule_poll at its end, and the consoles
// would stop filling. Other thrown types still pass through.
template <class Fn>
void guarded(const char* what, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    spdlog::error("{}: {}", what, e.what());
  }
}

}  // namespace

// With null buckets the panel makes a store of its own; otherwise it shares the caller's. The
// scheduler is used before the constructor ends, so it must not be null.
PanelManager::PanelManager(QWidget* host, std::shared_ptr<common::UiScheduler> scheduler, ProblemActions actions,
                           std::shared_ptr<diagnostics::ProblemBuckets> buckets)
    : QFrame(host),
      scheduler_(std::move(scheduler)),
      actions_(std::move(actions)),
      buckets_(buckets ? std::move(buckets) : std::make_shared<diagnostics::ProblemBuckets>()) {
  setObjectName(QStringLiteral("bottom_frame"));
  if (host) {
    // A widget can have only one layout, so a host that already has one keeps it and just gets new
    // margins.
    auto* host_layout = host->layout() ? host->layout() : new QVBoxLayout(host);
    host_layout->setContentsMargins(5, 5, 5, 5);
    host_layout->addWidget(this);
  }
  setup_default_panels();
  // Starts the chain: every poll queues the next one until shutdown. It comes last because a poll
  // needs the consoles made above.
  schedule_poll(kPollMs);
}

PanelManager::~PanelManager() { shutdown(); }

void PanelManager::setup_default_panels() {
  // The sheet selects by object name, so the names set below and in make_tab and make_console must
  // match it or the widget loses its style.
  setStyleSheet(QString::fromLatin1(kNotebookStyle));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  bottom_notebook = new QTabWidget(this);
  bottom_notebook->setObjectName(QStringLiteral("bottom_notebook"));
  // Clicking a tab then leaves the keyboard focus in the widget the user was typing in.
  bottom_notebook->setFocusPolicy(Qt::NoFocus);
  bottom_notebook->tabBar()->setFocusPolicy(Qt::NoFocus);
  bottom_notebook->setDocumentMode(true);
  // The style draws a light base line under a document-mode tab bar, which
  // the dark sheet above does not reach: the tabs stand on the panel alone.
  bottom_notebook->tabBar()->setDrawBase(false);
  layout->addWidget(bottom_notebook);

  problems_model_ = new ProblemsModel(this);
  // The Problems tab: one line about rows of older text, then the list.
  auto* problems_box = new QWidget(bottom_notebook);
  auto* problems_layout = new QVBoxLayout(problems_box);
  problems_layout->setContentsMargins(0, 0, 0, 0);
  problems_layout->setSpacing(0);
  stale_note_ = new QLabel(QStringLiteral("From the last check — edited since"), problems_box);
  stale_note_->setObjectName(QStringLiteral("problems_stale_note"));
  stale_note_->setFont(console_font());
  stale_note_->setToolTip(QStringLiteral("The text has changed since these rows were found; they are checked again "
                                         "after the next pause in typing or the next save."));
  // Hidden until _render_problems finds checked rows whose text has been edited since.
  stale_note_->hide();
  problems_layout->addWidget(stale_note_);
  problems_view = new ProblemsView(problems_box);
  problems_layout->addWidget(problems_view);
  problems_view->setObjectName(QStringLiteral("problems_view"));
  problems_view->setFont(console_font());
  problems_view->setModel(problems_model_);
  delegate_ = new ProblemRowDelegate(problems_view);
  problems_view->setItemDelegate(delegate_);
  connect(delegate_, &ProblemRowDelegate::send_requested, this, [this](const QModelIndex& index) {
    if (const diagnostics::ProblemEntry* row = problems_model_->entry(index)) _send_problem_entry_to_chat(*row);
  });
  connect(problems_view, &QListView::doubleClicked, this, [this](const QModelIndex& index) { open_problem(index); });
  connect(problems_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (QMenu* menu = build_problems_menu(pos)) menu->popup(problems_view->viewport()->mapToGlobal(pos));
  });

  output_view = make_console(kOutput, QStringLiteral("No output.\n"));
  debug_view = make_console(kDebug, QStringLiteral("Debug console is empty.\n"));

  // One line of the table below. text is the tab's caption and name the registry's title; they
  // differ for "Debug" and "Debug Console". id is a reference, bound here to the constants at the
  // top.
  struct Tab {
    const QString& id;
    const char* text;
    const char* name;
    const char* icon;
    const char* shortcut;
    QWidget* content;
  };
  const Tab tabs[] = {{kProblems, "Problems", "Problems", "⚠️", "Ctrl+Shift+M", problems_box},
                      {kOutput, "Output", "Output", "📤", "Ctrl+Shift+U", output_view},
                      {kDebug, "Debug", "Debug Console", "🐛", "Ctrl+Shift+Y", debug_view}};
  // The order counts: the caption and the frame must be stored and the tab added before
  // _set_tab_count and register_panel, because both find the tab through its frame.
  for (const Tab& tab : tabs) {
    base_texts_[tab.id] = QString::fromUtf8(tab.text);
    QWidget* frame = make_tab(tab.id, tab.content);
    bottom_notebook->addTab(frame, base_texts_[tab.id]);
    _set_tab_count(tab.id, 0);
    panels::Panel panel;
    panel.name = QString::fromUtf8(tab.name);
    panel.icon = QString::fromUtf8(tab.icon);
    panel.widget = frame;
    panel.shortcut = QString::fromUtf8(tab.shortcut);
    register_panel(tab.id, panel);
  }
}

// Reparents the content, so the frame owns it from here on. The frame, not the content, is the
// notebook's page, and it is what tab_index later searches for.
QWidget* PanelManager::make_tab(const QString& panel_id, QWidget* content) {
  auto* frame = new QFrame(bottom_notebook);
  frame->setObjectName(QStringLiteral("bottom_tab"));
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(5, 5, 5, 5);
  content->setParent(frame);
  layout->addWidget(content);
  tab_frames_[panel_id] = frame;
  return frame;
}

QPlainTextEdit* PanelManager::make_console(const QString& panel_id, const QString& placeholder) {
  auto* view = new QPlainTextEdit(bottom_notebook);
  view->setObjectName(QStringLiteral("bottom_console"));
  view->setReadOnly(true);
  view->setFont(console_font());
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Read-only: an undo record per insertion would only cost time and memory.
  view->setUndoRedoEnabled(false);
  view->setPlainText(placeholder);
  // Shown again, a console waiting for lines catches up at full speed.
  view->installEventFilter(this);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view, &QWidget::customContextMenuRequested, this, [this, panel_id, view](const QPoint& pos) {
    if (QMenu* menu = build_console_menu(panel_id)) menu->popup(view->viewport()->mapToGlobal(pos));
  });
  // The last value marks the placeholder as showing, so the first append clears it instead of
  // writing below it.
  consoles_[panel_id] = Console{view, placeholder, true};
  return view;
}

// ---------------------------------------------------------------------------
// Tabs

void PanelManager::_set_tab_count(const QString& panel_id, int count) {
  // Stored even when no tab is found, and never below zero. In the caption a count of 3 gives
  // "Output (3)", while 0 gives the bare "Output".
  _tab_counts[panel_id] = std::max(0, count);
  const int index = tab_index(panel_id);
  if (index < 0) return;
  const QString base = base_texts_[panel_id];
  bottom_notebook->setTabText(index, count > 0 ? QStringLiteral("%1 (%2)").arg(base).arg(count) : base);
}

int PanelManager::tab_count(const QString& panel_id) const {
  auto it = _tab_counts.find(panel_id);
  return it == _tab_counts.end() ? 0 : it->second;
}

QString PanelManager::tab_text(const QString& panel_id) const {
  const int index = tab_index(panel_id);
  return index < 0 ? QString() : bottom_notebook->tabText(index);
}

// Asks the notebook for the position each time instead of storing it, so it holds if tabs change
// places. Gives -1 for an unknown id or before the notebook exists.
int PanelManager::tab_index(const QString& panel_id) const {
  auto it = tab_frames_.find(panel_id);
  return it == tab_frames_.end() || !bottom_notebook ? -1 : bottom_notebook->indexOf(it->second);
}

// ---------------------------------------------------------------------------
// Output and Debug

void PanelManager::add_output(const QString& text) { enqueue(kOutput, text); }

// Level "info" and message "ready" become "[info] ready". Both values go through one arg() call,
// so a "%1" inside the message stays as it is; chained calls would replace it.
void PanelManager::add_debug_message(const QString& message, const QString& level) {
  enqueue(kDebug, QStringLiteral("[%1] %2").arg(level, message));
}

// Callable from any thread: queue_ is touched only under the lock, and text that comes after
// shutdown is dropped. The thread test in the last condition must stay first, because
// poll_is_immediate_ and backlog_ have no lock and belong to the UI thread.
void PanelManager::enqueue(const QString& panel_id, const QString& text) {
  {
    std::lock_guard lock(queue_mutex_);
    if (shutdown_requested_) return;
    queue_.push_back({panel_id, text});
  }
  // On the UI thread the line shows at the next turn of the loop; from other
  // threads with the next poll. While a drain is under way its own schedule
  // holds, so a hidden console's pace is kept.
  if (on_ui_thread(this) && !poll_is_immediate_ && backlog_.empty()) schedule_poll(0);
}

void PanelManager::schedule_poll(int delay_ms) {
  {
    std::lock_guard lock(queue_mutex_);
    if (shutdown_requested_) return;
  }
  // Keeps at most one poll waiting: a new request replaces the old one, whether it is due sooner
  // or later.
  if (poll_id_) scheduler_->cancel(*poll_id_);
  // The scheduler may hold the callback longer than the panel lives; the QPointer then reads as
  // null and the call does nothing.
  QPointer<PanelManager> self(this);
  poll_is_immediate_ = delay_ms == 0;
  poll_id_ = scheduler_->call_later(delay_ms, [self] {
    if (!self) return;
    // Both fields are cleared before the poll runs, since it schedules its successor and must not
    // cancel an id that has already fired.
    self->poll_id_.reset();
    self->poll_is_immediate_ = false;
    self->_poll_ui_queue();
  });
}

void PanelManager::_poll_ui_queue() {
  {
    // The lock covers only the move into backlog_, so other threads don't wait in enqueue while
    // text is being inserted.
    std::lock_guard lock(queue_mutex_);
    if (shutdown_requested_) return;
    for (Item& item : queue_) backlog_.push_back(std::move(item));
    queue_.clear();
  }
  const auto start = std::chrono::steady_clock::now();
  bool first = true;
  while (!backlog_.empty()) {
    // Consecutive lines of one console go in as one insertion.
    const QString panel_id = backlog_.front().panel_id;
    // Chosen anew for each chunk, but measured from the start of the poll, so time spent on one
    // console also counts against the next.
    const auto budget = console_shown(panel_id) ? kSliceBudget : kHiddenSliceBudget;
    // Every poll inserts at least one chunk, so a busy machine that takes
    // the slice away before the first insertion still sees progress.
    if (!first && std::chrono::steady_clock::now() - start >= budget) break;
    first = false;
    QString text;
    int lines = 0;
    // Stops at a change of console or once the text has reached kChunkChars; the last line goes in
    // whole, so a chunk can be longer than that. Lines for Output, Output, Debug, Output make
    // three insertions of 2, 1 and 1 lines, which keeps each console's order.
    while (!backlog_.empty() && backlog_.front().panel_id == panel_id && text.size() < kChunkChars) {
      text += backlog_.front().text;
      text += QLatin1Char('\n');
      ++lines;
      backlog_.pop_front();
    }
    guarded("Console append failed", [&] { append_to_console(panel_id, text, lines); });
  }
  // A shown console comes back at once; a hidden one at the poll's pace.
  schedule_poll(backlog_.empty() || !console_shown(backlog_.front().panel_id) ? kPollMs : 0);
}

// isVisible() is also false when another tab is in front or a parent is hidden, so such consoles
// fill at the slower pace. An unknown id counts as hidden.
bool PanelManager::console_shown(const QString& panel_id) const {
  const auto it = consoles_.find(panel_id);
  return it != consoles_.end() && it->second.view->isVisible();
}

// Reacts only when lines wait and the next poll is a delayed one; an immediate poll is left alone.
// The event always goes on to the base class, so the console still gets its Show.
bool PanelManager::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && !backlog_.empty() && !poll_is_immediate_) {
    const bool console = std::any_of(consoles_.begin(), consoles_.end(),
                                     [&](const auto& entry) { return entry.second.view == watched; });
    if (console) schedule_poll(0);
  }
  return QFrame::eventFilter(watched, event);
}

void PanelManager::append_to_console(const QString& panel_id, const QString& text, int lines) {
  auto it = consoles_.find(panel_id);
  // Text for an id without a console is dropped; the poll has already taken it off the backlog.
  if (it == consoles_.end()) return;
  Console& console = it->second;
  QPlainTextEdit* view = console.view;
  if (console.placeholder_showing) {
    view->clear();
    console.placeholder_showing = false;
  }
  QScrollBar* bar = view->verticalScrollBar();
  // A cursor of its own, not the view's, so text the user has selected is not replaced by the
  // insertion.
  QTextCursor cursor(view->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  // Must follow the insertion, which raises the maximum. The view jumps to the newest line even if
  // the user had scrolled up.
  bar->setValue(bar->maximum());
  // lines counts queued items, not line breaks: one message holding three lines of text raises the
  // tab's number by one.
  _set_tab_count(panel_id, tab_count(panel_id) + lines);
}

// Empties both queues of this console's lines, then brings back the placeholder and a zero count.
// Lines waiting for the other console keep their order.
void PanelManager::reset_console(const QString& panel_id) {
  auto it = consoles_.find(panel_id);
  if (it == consoles_.end()) return;
  {
    // Lines of this console still waiting would land after the clear.
    std::lock_guard lock(queue_mutex_);
    std::erase_if(queue_, [&](const Item& item) { return item.panel_id == panel_id; });
  }
  // No lock is needed here, because backlog_ is used on the UI thread alone.
  std::erase_if(backlog_, [&](const Item& item) { return item.panel_id == panel_id; });
  it->second.view->setPlainText(it->second.placeholder);
  it->second.placeholder_showing = true;
  _set_tab_count(panel_id, 0);
}

void PanelManager::clear_output() { reset_console(kOutput); }

void PanelManager::clear_debug() { reset_console(kDebug); }

// Builds the menu without showing it; the caller pops it up, and does nothing on the null returned
// for an unknown id. menu_ is shared with build_problems_menu, so opening either menu retires the
// one before.
QMenu* PanelManager::build_console_menu(const QString& panel_id) {
  auto it = consoles_.find(panel_id);
  if (it == consoles_.end()) return nullptr;
  QPlainTextEdit* view = it->second.view;
  if (menu_) menu_->deleteLater();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu_ = menu;
  if (view->textCursor().hasSelection()) {
    menu->addAction(QStringLiteral("Copy"), view, [view] {
      // selectedText() marks line breaks with the Unicode paragraph separator, so they are turned
      // into newlines before other programs get the text.
      const QString selected = view->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
      if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(selected);
      else view->copy();
    });
    menu->addSeparator();
  }
  menu->addAction(QStringLiteral("Clear"), this, [this, panel_id] { reset_console(panel_id); });
  return menu;
}

// Can be called more than once: the flag makes later calls, such as the destructor's, return at
// once. It is set under the lock before anything is cleared, so enqueue and schedule_poll refuse
// new work from that moment.
void PanelManager::shutdown() {
  {
    std::lock_guard lock(queue_mutex_);
    if (shutdown_requested_) return;
    shutdown_requested_ = true;
    queue_.clear();
  }
  backlog_.clear();
  if (poll_id_) scheduler_->cancel(*poll_id_);
  poll_id_.reset();
}

// ---------------------------------------------------------------------------
// Problems

void PanelManager::set_diagnostics(const diagnostics::ProblemList& rows) {
  buckets_->set_diagnostics(rows);
  // Also ends the text left by the menu's Clear, which set_diagnostics_state deliberately keeps.
  problems_view->set_placeholder(empty_text());
  _render_problems();
}

// Both flags are stored because later renders need them too: checking_ picks the empty list's
// text, and edited_since_ helps decide whether the stale note shows.
void PanelManager::set_diagnostics_state(bool checking, bool edited_since) {
  checking_ = checking;
  edited_since_ = edited_since;
  // After the menu's Clear the empty list says so until the next rows.
  if (problems_view->placeholder() != QLatin1String(ProblemsView::kClearedUntilNextCheck)) {
    problems_view->set_placeholder(empty_text());
  }
  _render_problems();
}

QString PanelManager::empty_text() const {
  return QString::fromUtf8(checking_ ? ProblemsView::kChecking : ProblemsView::kNoProblems);
}

void PanelManager::add_problem(const QString& severity, const QString& message, const QString& file, int line,
                               const QString& source) {
  buckets_->add_problem({severity, message, file, line, source});
  problems_view->set_placeholder(empty_text());
  _render_problems();
}

void PanelManager::clear_runtime_problems() {
  // The placeholder is not touched, unlike in add_problem, so a list emptied from the menu keeps
  // its message.
  buckets_->clear_runtime();
  _render_problems();
}

void PanelManager::remove_problems_for_file(const QString& path) {
  // An empty path returns before the buckets or the view are touched.
  if (path.isEmpty()) return;
  if (const size_t removed = buckets_->remove_for_file(path))
    spdlog::debug("Removed {} problems for file: {}", removed, path);
  _render_problems();
}

void PanelManager::remove_problems_for_directory(const QString& path) {
  if (path.isEmpty()) return;
  if (const size_t removed = buckets_->remove_for_directory(path))
    spdlog::debug("Removed {} problems for directory: {}", removed, path);
  _render_problems();
}

void PanelManager::remove_problems_of_missing_files() {
  if (const size_t removed = buckets_->remove_missing_files())
    spdlog::debug("Removed {} problems of files that no longer exist", removed);
  _render_problems();
}

void PanelManager::clear_problems() {
  buckets_->clear();
  // Drops the copy held for "Send to AI Chat", so that action does nothing if its menu is still
  // open.
  _problem_selected_entry.reset();
  problems_view->set_placeholder(empty_text());
  _render_problems();
  spdlog::debug("Cleared all problems completely");
}

void PanelManager::hide_problems_until_next_check() {
  clear_problems();
  // Must come after clear_problems(), which sets the ordinary empty text and would overwrite this
  // one.
  problems_view->set_placeholder(QString::fromLatin1(ProblemsView::kClearedUntilNextCheck));
}

QString PanelManager::get_problems_for_ai(int max_items) const { return buckets_->text_for_ai(max_items); }

// Gives the rows as last rendered. A change made directly in the shared buckets appears here only
// after the next render.
diagnostics::ProblemList PanelManager::problems() const { return problems_model_->rows(); }

// The common end of every problem change. Callers need not check whether anything changed, since
// equal rows leave the model alone and only the note and the count are refreshed.
void PanelManager::_render_problems() {
  diagnostics::ProblemList rows = buckets_->all();
  // Taken now, because rows is moved into the model below and can't be counted afterwards.
  const int count = static_cast<int>(rows.size());
  stale_note_->setVisible(edited_since_ && buckets_->has_diagnostics());
  if (rows == problems_model_->rows()) {
    _set_tab_count(kProblems, count);
    return;  // the same rows: the selection and the scroll stay
  }
  problems_model_->set_rows(std::move(rows));
  problems_view->viewport()->update();
  _set_tab_count(kProblems, count);
}

// Does nothing unless the row names a file, has a line of 1 or more and an open_file_at callback
// was given.
void PanelManager::open_problem(const QModelIndex& index) {
  const diagnostics::ProblemEntry* row = problems_model_->entry(index);
  if (!row || row->file.trimmed().isEmpty() || row->line <= 0 || !actions_.open_file_at) return;
  // Copied first, because opening a file can lead to a new render that replaces the model's rows
  // while the callback still needs the values.
  const diagnostics::ProblemEntry copy = *row;
  guarded("Problem open failed", [&] { actions_.open_file_at(copy.file.trimmed(), copy.line); });
}

// Each callback is optional and guarded on its own. If the file can't be read or the project root
// is unknown, that value stays empty and the payload is still built from the rest.
void PanelManager::_send_problem_entry_to_chat(const diagnostics::ProblemEntry& entry) {
  std::optional<QString> file_text;
  const QString file = entry.file.trimmed();
  if (!file.isEmpty() && entry.line != 0 && actions_.read_file) {
    guarded("Problem context unreadable", [&] { file_text = actions_.read_file(file); });
  }
  std::optional<QString> root;
  if (actions_.project_root) guarded("Project folder unknown", [&] { root = actions_.project_root(); });
  const QString payload = diagnostics::problem_chat_payload(entry, file_text, root);
  if (actions_.fill_chat_input) guarded("Chat input fill failed", [&] { actions_.fill_chat_input(payload); });
}

QMenu* PanelManager::build_problems_menu(const QPoint& pos) {
  if (menu_) menu_->deleteLater();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu_ = menu;
  const diagnostics::ProblemEntry* row = problems_model_->entry(problems_view->indexAt(pos));
  const bool can_send = row && !row->file.trimmed().isEmpty();
  if (can_send) {
    // The menu stays open after this method returns and the rows may change meanwhile, so the
    // action works on a copy and not on the model's row.
    _problem_selected_entry = *row;
    menu->addAction(QStringLiteral("Send to AI Chat"), this, [this] {
      if (_problem_selected_entry) _send_problem_entry_to_chat(*_problem_selected_entry);
    });
  }
  const bool can_copy = !problems_view->selected_text().isEmpty();
  if (can_copy) {
    menu->addAction(QStringLiteral("Copy"), problems_view, [view = problems_view] { view->copy_selection(); });
    if (can_send) menu->addSeparator();
  }
  if (can_send || can_copy) menu->addSeparator();
  menu->addAction(QStringLiteral("Clear"), this, [this] { hide_problems_until_next_check(); });
  return menu;
}

// ---------------------------------------------------------------------------
// Registry

void PanelManager::register_panel(const QString& panel_id, const panels::Panel& panel) {
  panels_[panel_id] = panel;
  // Bottom panels are shown and hidden through their notebook tab, all others through their
  // widget; show_panel and hide_panel split the same way. Registering an id again replaces its
  // entry.
  if (panel.position == QLatin1String("bottom")) {
    const int index = tab_index(panel_id);
    if (index >= 0 && !panel.visible) bottom_notebook->setTabVisible(index, false);
  } else if (panel.widget) {
    panel.widget->setVisible(panel.visible);
  }
}

void PanelManager::show_panel(const QString& panel_id) {
  auto it = panels_.find(panel_id);
  if (it == panels_.end()) return;
  panels::Panel& panel = it->second;
  if (panel.position == QLatin1String("bottom")) {
    const int index = tab_index(panel_id);
    if (index >= 0) {
      // The tab is revealed before it is made current, since it may have been hidden by
      // hide_panel.
      bottom_notebook->setTabVisible(index, true);
      bottom_notebook->setCurrentIndex(index);
    }
  } else if (panel.widget) {
    panel.widget->setFixedWidth(280);
    panel.widget->show();
  }
  // Set even when no tab or widget was found, so the flag records what was asked for, not what is
  // on screen.
  panel.visible = true;
  active_panel_ = panel_id;
}

// active_panel_ is left as it is, so it names the panel shown last even after that panel has been
// hidden.
void PanelManager::hide_panel(const QString& panel_id) {
  auto it = panels_.find(panel_id);
  if (it == panels_.end()) return;
  panels::Panel& panel = it->second;
  if (panel.position == QLatin1String("bottom")) {
    const int index = tab_index(panel_id);
    if (index >= 0) bottom_notebook->setTabVisible(index, false);
  } else if (panel.widget) {
    panel.widget->hide();
  }
  panel.visible = false;
}

// A bottom panel is never switched off here: toggling it brings its tab to the front. Only panels
// in other positions are hidden when visible.
void PanelManager::toggle_panel(const QString& panel_id) {
  auto it = panels_.find(panel_id);
  if (it == panels_.end()) return;
  if (it->second.position != QLatin1String("bottom") && it->second.visible) hide_panel(panel_id);
  else show_panel(panel_id);
}

// Answers from the registry's flag, so a bottom panel counts as visible while another tab is in
// front of it.
bool PanelManager::is_panel_visible(const QString& panel_id) const {
  auto it = panels_.find(panel_id);
  return it != panels_.end() && it->second.visible;
}

// Compares with the registered widget, which for the built-in tabs is the frame from make_tab and
// not the console or list inside it.
bool PanelManager::is_panel_visible(const QWidget* widget) const {
  for (const auto& [id, panel] : panels_) {
    if (panel.widget == widget) return panel.visible;
  }
  return false;
}

// Returns a copy, so changing the result does not change the registry.
std::optional<panels::Panel> PanelManager::get_panel(const QString& panel_id) const {
  auto it = panels_.find(panel_id);
  if (it == panels_.end()) return std::nullopt;
  return it->second;
}

std::map<QString, panels::Panel> PanelManager::get_visible_panels() const {
  std::map<QString, panels::Panel> visible;
  for (const auto& [id, panel] : panels_) {
    if (panel.visible) visible.emplace(id, panel);
  }
  return visible;
}

void PanelManager::hide_all_panels() {
  // hide_panel changes entries but adds or removes none, so calling it while walking the map is
  // fine.
  for (const auto& [id, panel] : panels_) hide_panel(id);
}

// With an unknown id everything ends up hidden, because show_panel then returns without showing
// anything.
void PanelManager::show_only_panel(const QString& panel_id) {
  hide_all_panels();
  show_panel(panel_id);
}

}  // namespace zelo::ui::panels
