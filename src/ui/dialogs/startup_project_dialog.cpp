/*
 * Runs the modal start window, where the user creates a project, chooses a folder or reopens a
 * recent one. show() builds the cards, fits the window to the screen, shows it and leaves the
 * matching of card heights to a timer. Each action calls back into the owner and closes the window
 * only when the callback reports success; a failed creation writes its error into the feedback
 * label. Success, Escape and the close button all meet in close(), which clears window_ before
 * anything else, so code that runs later must test the pointer.
 */
#include "ui/dialogs/startup_project_dialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <spdlog/spdlog.h>

#include "core/common/text_utils.h"
#include "core/common/visible_text.h"
#include "core/config/recent_manager.h"
#include "core/logging/qstring_format.h"
#include "ui/dialogs/elided_label.h"
#include "ui/dialogs/themed_toplevel.h"

namespace zelo::ui::dialogs {

namespace {

// Every text is at least 4.5:1 against the surface it sits on: the accent
// is a lighter green as text and a darker one under white button text.
const char* const kStyle = R"(
QFrame#startup_card { background: #252526; border: 1px solid #3c3c3c; border-radius: 18px; }
QFrame#startup_chip { background: #1f1f1f; border: 1px solid #3c3c3c; border-radius: 12px; }
QFrame#startup_list { background: #1f1f1f; border: 1px solid #3c3c3c; border-radius: 12px; }
QFrame#startup_recent_item { background: #2d2d30; border: 1px solid #3c3c3c; border-radius: 14px; }
QLabel { background: transparent; border: none; color: #f3f3f3; }
QLabel[role="secondary"] { color: #b6b6b6; }
QLabel[role="chip"] { color: #d4d4d4; }
QLabel[role="accent"] { color: #2bb58f; }
QLabel#startup_feedback { color: #ff9d9d; }
QLineEdit#startup_name { background: #1f1f1f; color: #f3f3f3; border: 1px solid #4a4a4a; border-radius: 8px;
                         padding: 0 10px; selection-background-color: #10a37f; }
QLineEdit#startup_name:focus { border: 1px solid #10a37f; }
QPushButton[role="accent"] { background: #0b7d62; color: #ffffff; border: none; border-radius: 10px; }
QPushButton[role="accent"]:hover { background: #096a53; }
QPushButton[role="neutral"] { background: #3a3d41; color: #f3f3f3; border: none; border-radius: 10px; }
QPushButton[role="neutral"]:hover { background: #4a4d52; }
QScrollArea#startup_scroll, QScrollArea#startup_page_scroll { background: transparent; border: none; }
QWidget#startup_page { background: transparent; }
QWidget#startup_scroll_body { background: transparent; }
QScrollBar:vertical { background: #1f1f1f; width: 12px; margin: 4px 2px 4px 0; }
QScrollBar::handle:vertical { background: #5a5a5a; border-radius: 4px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: #787878; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
)";

QFont startup_font(int points, bool bold = false) {
  QFont font(QStringLiteral("Arial"), points);
  font.setBold(bold);
  return font;
}

QFont consolas(int points) { return QFont(QStringLiteral("Consolas"), points); }

QLabel* label(const QString& text, const QFont& font, QWidget* parent, const char* role = nullptr,
              int wrap_width = 0) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  // The role is a dynamic property that selectors in kStyle match, such as QLabel[role="chip"]. It
  // is set before the label is first shown; changing it on a visible label would need the style
  // applied again. A null role leaves the plain QLabel colour.
  if (role) l->setProperty("role", QString::fromLatin1(role));
  if (wrap_width > 0) {
    l->setWordWrap(true);
    l->setMaximumWidth(wrap_width);
  }
  return l;
}

// A path on one line: shortened in its folders when the line is too short
// for it, so its last name stays readable.
QLabel* path_label(const QString& path, const QFont& font, QWidget* parent, const char* role) {
  auto* l = new ElidedLabel(path, ElidedLabel::Elide::kPath, parent);
  l->setFont(font);
  l->setProperty("role", QString::fromLatin1(role));
  return l;
}

QFrame* frame(const char* name, QWidget* parent) {
  auto* f = new QFrame(parent);
  // The object name picks the QFrame rule in kStyle, so a name without a rule there gives a frame
  // without the card look.
  f->setObjectName(QString::fromLatin1(name));
  return f;
}

QPushButton* button(const QString& text, const char* role, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setProperty("role", QString::fromLatin1(role));
  b->setFont(startup_font(11, true));
  b->setCursor(Qt::PointingHandCursor);
  // Push buttons in a QDialog are auto-default, so Enter in the name field could also click one of
  // them, on top of the returnPressed signal that already creates the project.
  b->setAutoDefault(false);
  return b;
}

// A card with its title and description; the caller adds the rest to the
// returned layout.
QVBoxLayout* start_card(QFrame* card, const QString& title, const QString& description, int spacing,
                        int wrap_width) {
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(spacing);
  layout->addWidget(label(title, startup_font(18, true), card));
  layout->addWidget(label(description, startup_font(12), card, "secondary", wrap_width));
  return layout;
}

// A rounded chip holding one label.
QFrame* chip(QWidget* parent, QLabel* text) {
  QFrame* f = frame("startup_chip", parent);
  auto* layout = new QVBoxLayout(f);
  layout->setContentsMargins(12, 8, 12, 8);
  // The label was made with the card as its parent; from here the chip owns it, so it is placed
  // and deleted with the chip.
  text->setParent(f);
  layout->addWidget(text);
  return f;
}

}  // namespace

// Only stores its arguments; no window exists until show().
StartupProjectDialog::StartupProjectDialog(QWidget* parent, QString default_project_name, QString projects_root,
                                           std::vector<config::RecentItem> recent_projects,
                                           StartupProjectCallbacks callbacks)
    : QObject(parent),
      parent_(parent),
      default_project_name_(std::move(default_project_name)),
      projects_root_(std::move(projects_root)),
      recent_projects_(std::move(recent_projects)),
      callbacks_(std::move(callbacks)) {}

// The window is parented to the host's top-level window, not to this object, so it would outlive
// this object if it were not deleted here.
StartupProjectDialog::~StartupProjectDialog() {
  if (window_) delete window_.data();
}

void StartupProjectDialog::show() {
  // A second call while the window is open brings it to the front and keeps what the user has
  // typed.
  if (window_) {
    window_->raise();
    window_->activateWindow();
    return;
  }
  ThemedColors colors{QStringLiteral("#10a37f"), QStringLiteral("#1e1e1e"), QStringLiteral("#252526"),
                      QStringLiteral("#3c3c3c"), QStringLiteral("#f3f3f3")};
  window_ = new ThemedToplevel(parent_ ? parent_->window() : nullptr, QStringLiteral("Start Project"), 860, 820,
                               colors, {false, false});
  window_->setObjectName(QStringLiteral("startup_project_dialog"));
  window_->setWindowModality(Qt::ApplicationModal);
  // Escape and the window's close button both end in reject().
  connect(window_, &QDialog::rejected, this, [this] {
    // close() clears window_ before it hides the window, so a rejected signal that comes after
    // that finds null here and does not run on_close a second time.
    if (window_) close();
  });
  build_content();
  fit_to_screen();
  // Posted rather than called, because the height of the wrapped descriptions depends on card
  // widths that are settled only once the window is shown and laid out. With this object as
  // context, the timer is dropped if the object is destroyed first.
  QTimer::singleShot(0, this, [this] { equalize_card_heights(); });
  window_->show_modal(parent_);
  if (name_entry_) {
    name_entry_->setFocus();
    // The suggested name is selected whole, so typing replaces it; end(true) keeps the selection
    // and leaves the cursor at its end.
    name_entry_->selectAll();
    name_entry_->end(true);
  }
}

void StartupProjectDialog::fit_to_screen() {
  // On a screen lower than the dialog (with the title bar the window
  // system adds, as the main window shows it), the dialog takes the
  // screen's height; the recent list gives way first.
  QWidget* host = parent_ ? parent_->window() : nullptr;
  // Without a host the primary screen decides; with no screen at all the height stays as built.
  QScreen* screen = host ? host->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // This window is not shown yet and has no title bar to measure, so the host's stands in for it.
  // With a host frame 840 high around 808 of content the decoration is 32; an available height of
  // 768 then leaves room for 736, and a window 820 high is fixed at 736. A hidden host counts as
  // 0.
  const int decoration = host && host->isVisible() ? std::max(0, host->frameGeometry().height() - host->height()) : 0;
  const int room = screen->availableGeometry().height() - decoration;
  if (room > 0 && window_->height() > room) window_->setFixedHeight(room);
}

void StartupProjectDialog::close() {
  if (ThemedToplevel* window = window_.data()) {
    // Cleared first, so whatever hiding sets off already sees no window. The deletion is deferred
    // because close() can run inside a signal of the window or of one of its buttons, and the
    // sender must survive until its handler returns.
    window_.clear();
    window->hide();
    window->deleteLater();
  }
  // Runs after the window is hidden, and also when there was no window to close. A std::exception
  // is logged here, since exceptions must not travel through Qt's signal delivery.
  if (callbacks_.on_close) {
    try {
      callbacks_.on_close();
    } catch (const std::exception& e) {
      spdlog::warn("Start-up project dialog close callback failed: {}", e.what());
    }
  }
}

void StartupProjectDialog::build_content() {
  // Set on the content frame, so the rules reach everything built inside it and leave the rest of
  // the window alone.
  window_->content_frame->setStyleSheet(QString::fromLatin1(kStyle));
  // The page scrolls on a screen too low for all of it, so the cards never
  // run into each other.
  auto* page_scroll = new QScrollArea(window_->content_frame);
  page_scroll->setObjectName(QStringLiteral("startup_page_scroll"));
  // The page follows the width of the viewport, which is why the horizontal bar can stay off; only
  // its height may exceed the view and scroll.
  page_scroll->setWidgetResizable(true);
  page_scroll->setFrameShape(QFrame::NoFrame);
  page_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* outer = new QVBoxLayout(window_->content_frame);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(page_scroll);
  auto* content = new QWidget(page_scroll);
  content->setObjectName(QStringLiteral("startup_page"));
  auto* grid = new QGridLayout(content);
  grid->setContentsMargins(20, 20, 20, 20);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(16);

  QFrame* heading = frame("startup_card", content);
  auto* heading_layout = new QVBoxLayout(heading);
  heading_layout->setContentsMargins(22, 16, 22, 16);
  heading_layout->setSpacing(4);
  heading_layout->addWidget(label(QStringLiteral("Start with a project"), startup_font(26, true), heading));
  heading_layout->addWidget(label(QStringLiteral("Create a new workspace in your user folder, open an existing folder, "
                                                 "or continue from a recent project."),
                                  startup_font(13), heading, "secondary", 760));
  grid->addWidget(heading, 0, 0, 1, 2);

  // Both cards are kept as members because equalize_card_heights() sizes them later. Top alignment
  // lets each keep its own height until then instead of being stretched to fill the grid row.
  create_card_ = build_create_card(content);
  open_card_ = build_open_card(content);
  grid->addWidget(create_card_, 1, 0, Qt::AlignTop);
  grid->addWidget(open_card_, 1, 1, Qt::AlignTop);
  grid->addWidget(build_recent_card(content), 2, 0, 1, 2);
  // The two columns share the width equally, and spare height goes to row 2, the recent projects,
  // so the upper cards do not grow with the window.
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(2, 1);
  page_scroll->setWidget(content);
}

QPushButton* StartupProjectDialog::action_button(const QString& text, const char* role, const char* name,
                                                QWidget* card, void (StartupProjectDialog::*action)()) {
  QPushButton* b = button(text, role, card);
  b->setObjectName(QString::fromLatin1(name));
  b->setFixedHeight(40);
  // The signal's checked flag is dropped, since the actions take no argument.
  connect(b, &QPushButton::clicked, this, action);
  return b;
}

QFrame* StartupProjectDialog::build_create_card(QWidget* parent) {
  QFrame* card = frame("startup_card", parent);
  QVBoxLayout* layout =
      start_card(card, QStringLiteral("New Object"),
                 QStringLiteral("A new folder is created under your user folder in ZeloAiEditorProject. "
                                "The suggested name continues from Proje1."),
                 6, 340);
  // A long path gives way in its folders, never in the projects folder's
  // own name; the whole path is the caption then.
  QLabel* root = path_label(projects_root_, consolas(11), card, "chip");
  root->setObjectName(QStringLiteral("startup_projects_root"));
  layout->addWidget(chip(card, root));
  layout->addWidget(label(QStringLiteral("Project name"), startup_font(12, true), card));
  name_entry_ = new QLineEdit(default_project_name_, card);
  name_entry_->setObjectName(QStringLiteral("startup_name"));
  name_entry_->setFont(startup_font(12));
  name_entry_->setFixedHeight(38);
  // Enter in the field and the Create Project button take the same path, so both get the same
  // checks and messages.
  connect(name_entry_, &QLineEdit::returnPressed, this, &StartupProjectDialog::create_project);
  layout->addWidget(name_entry_);
  // Starts empty and is filled by set_feedback(). It has no role; its red comes from the rule for
  // its object name, which therefore has to stay the same as in kStyle.
  feedback_ = label(QString(), startup_font(11), card, nullptr, 340);
  feedback_->setObjectName(QStringLiteral("startup_feedback"));
  layout->addWidget(feedback_);
  // The stretch holds the button at the bottom of the card. The open card does the same, so the
  // two buttons line up once the cards have equal heights.
  layout->addStretch(1);
  layout->addWidget(action_button(QStringLiteral("Create Project"), "accent", "startup_create", card,
                                  &StartupProjectDialog::create_project));
  return card;
}

QFrame* StartupProjectDialog::build_open_card(QWidget* parent) {
  QFrame* card = frame("startup_card", parent);
  QVBoxLayout* layout = start_card(card, QStringLiteral("Open Folder"),
                                   QStringLiteral("Choose any existing folder and load it as the active project "
                                                  "without creating extra files."),
                                   6, 340);
  layout->addWidget(
      chip(card, label(QStringLiteral("Use this if you already have a workspace on disk."), startup_font(12), card, "chip", 320)));
  layout->addSpacing(102);
  layout->addStretch(1);
  layout->addWidget(action_button(QStringLiteral("Choose Folder"), "neutral", "startup_choose_folder", card,
                                  &StartupProjectDialog::choose_folder));
  return card;
}

// Builds the recent list as a scroll area inside the card: one row for each project in the order
// given, up to kMaxRecent, or a centred hint when there are none. The rows are built once from
// recent_projects_, so a change to the recent list shows only in a window built later from new
// data.
QFrame* StartupProjectDialog::build_recent_card(QWidget* parent) {
  QFrame* card = frame("startup_card", parent);
  QVBoxLayout* layout = start_card(card, QStringLiteral("Recent Projects"),
                                   QStringLiteral("Open one of the folders you worked on recently."), 4, 0);
  layout->addSpacing(4);

  recent_list_ = frame("startup_list", card);
  auto* list_layout = new QVBoxLayout(recent_list_);
  list_layout->setContentsMargins(6, 6, 6, 6);
  auto* scroll = new QScrollArea(recent_list_);
  scroll->setObjectName(QStringLiteral("startup_scroll"));
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The list does not shrink below this; on a lower window the outer page scrolls instead.
  scroll->setMinimumHeight(100);
  auto* body = new QWidget(scroll);
  body->setObjectName(QStringLiteral("startup_scroll_body"));
  auto* items = new QVBoxLayout(body);
  items->setContentsMargins(6, 6, 6, 6);
  items->setSpacing(10);
  if (recent_projects_.empty()) {
    QLabel* empty = label(QStringLiteral("No recent projects yet. Open a folder or create a project to see it here."),
                          startup_font(12), body, "secondary", 600);
    empty->setObjectName(QStringLiteral("startup_recent_empty"));
    empty->setAlignment(Qt::AlignCenter);
    // label() capped the width at 600 for wrapping. Lifting the cap lets the label fill the body,
    // so the text is centred across the whole list.
    empty->setMaximumWidth(QWIDGETSIZE_MAX);
    items->addStretch(1);
    items->addWidget(empty);
    items->addStretch(1);
  } else {
    int shown = 0;
    for (const config::RecentItem& item : recent_projects_) {
      // Compares before it counts: with a limit of 3, rows are built at 0, 1 and 2, and the fourth
      // project finds 3 and ends the loop.
      if (shown++ == kMaxRecent) break;
      QFrame* row = frame("startup_recent_item", body);
      auto* row_layout = new QGridLayout(row);
      row_layout->setContentsMargins(16, 12, 14, 12);
      row_layout->setHorizontalSpacing(12);
      row_layout->setVerticalSpacing(3);
      // A long name is shortened at its end, its whole text the caption, so
      // the Open button always stays inside the card. Names and paths come
      // from the recent list's file: nothing in them may hide or reorder
      // what the row shows.
      auto* name = new ElidedLabel(common::visible_text(item.name), ElidedLabel::Elide::kEnd, row);
      name->setObjectName(QStringLiteral("startup_recent_name"));
      name->setFont(startup_font(13, true));
      // The text's length asks for no width of its own. The label takes what the stretched column
      // 0 has left beside the button, and shortens its text to that.
      name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      row_layout->addWidget(name, 0, 0);
      QLabel* path = path_label(common::visible_text(item.path), consolas(10), row, "secondary");
      path->setObjectName(QStringLiteral("startup_recent_path"));
      row_layout->addWidget(path, 1, 0);
      // Without a formatter the stored text is shown as it is. Either way the result passes
      // through visible_text below, so a formatter that returns its input unchanged is covered
      // too.
      const QString when =
          callbacks_.format_last_opened ? callbacks_.format_last_opened(item.last_opened) : item.last_opened;
      auto* last_opened = new ElidedLabel(QStringLiteral("Last opened: %1").arg(common::visible_text(when)),
                                          ElidedLabel::Elide::kEnd, row);
      last_opened->setFont(startup_font(11));
      last_opened->setProperty("role", QStringLiteral("accent"));
      last_opened->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      row_layout->addWidget(last_opened, 2, 0);
      QPushButton* open = button(QStringLiteral("Open"), "neutral", row);
      open->setObjectName(QStringLiteral("startup_recent_open"));
      open->setFixedSize(88, 34);
      // The stored path, not the visible_text form in the row, which may differ from the folder's
      // real name. It is copied because the click comes long after the loop has ended.
      const QString target = item.path;
      connect(open, &QPushButton::clicked, this, [this, target] { open_recent(target); });
      row_layout->addWidget(open, 0, 1, 3, 1, Qt::AlignVCenter);
      row_layout->setColumnStretch(0, 1);
      items->addWidget(row);
    }
    // Takes the spare height, so a few rows stay together at the top instead of spreading over the
    // list.
    items->addStretch(1);
  }
  scroll->setWidget(body);
  list_layout->addWidget(scroll);
  // 280 high where the window has room; the list row gives way first when
  // the cards above need more.
  recent_list_->setMaximumHeight(280);
  recent_list_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  layout->addWidget(recent_list_, 1);
  return card;
}

// Gives the create and open cards the height of the taller one. It has to run after the window is
// shown, as it measures at the cards' present widths; a card whose text wraps at a narrower width
// comes out taller.
void StartupProjectDialog::equalize_card_heights() {
  // The timer from show() can fire after the window was closed; there is nothing left to size
  // then.
  if (!create_card_ || !open_card_ || !window_) return;
  create_card_->setMinimumHeight(0);
  open_card_->setMinimumHeight(0);
  QWidget* page = window_->findChild<QWidget*>(QStringLiteral("startup_page"));
  // Pending layout work is done now, the outer frame before the page inside it, so the widths read
  // below are up to date.
  for (QWidget* host : {static_cast<QWidget*>(window_->content_frame), page}) {
    if (QLayout* layout = host ? host->layout() : nullptr) layout->activate();
  }
  // The natural height at the width each card has now (wrapped labels make
  // the plain size hint taller than the laid-out card).
  const auto natural = [](QFrame* card) {
    QLayout* layout = card->layout();
    return layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(card->width())
                                                 : card->sizeHint().height();
  };
  // With natural heights of 310 and 280, both cards are fixed at 310, and the extra 30 in the
  // second goes to the stretch above its button.
  const int height = std::max(natural(create_card_), natural(open_card_));
  create_card_->setFixedHeight(height);
  open_card_->setFixedHeight(height);
}

// Null before the first show() and again as soon as close() starts. The widget accessors below may
// still return their widgets for a moment after that, until the deferred deletion has run.
ThemedToplevel* StartupProjectDialog::window() const { return window_.data(); }
QLineEdit* StartupProjectDialog::name_entry() const { return name_entry_.data(); }
QLabel* StartupProjectDialog::feedback_label() const { return feedback_.data(); }
QFrame* StartupProjectDialog::create_card() const { return create_card_.data(); }
QFrame* StartupProjectDialog::open_card() const { return open_card_.data(); }

QList<QPushButton*> StartupProjectDialog::recent_open_buttons() const {
  // Empty without a window, and also when the list shows only its hint. The buttons are found by
  // the object name given in build_recent_card(), so the two names must change together.
  if (!window_) return {};
  return window_->findChildren<QPushButton*>(QStringLiteral("startup_recent_open"));
}

void StartupProjectDialog::set_feedback(const QString& text) {
  // The label may be gone or not yet built; the text is dropped then, so the actions need no check
  // of their own.
  if (feedback_) feedback_->setText(text);
}

// The old message goes first, so it cannot stand beside a new outcome. An empty name is refused
// without asking the callback, and the name passed on is the stripped one, not the raw text. On
// failure the window stays open with the typed name intact, ready to be corrected and tried again.
void StartupProjectDialog::create_project() {
  set_feedback(QString());
  const QString name = name_entry_ ? common::py_strip(name_entry_->text()) : QString();
  if (name.isEmpty()) {
    set_feedback(QStringLiteral("Project name is required."));
    return;
  }
  if (!callbacks_.on_create_project) return;
  const common::Result<void> created = callbacks_.on_create_project(name);
  if (created) {
    close();
    return;
  }
  set_feedback(created.error());
}

void StartupProjectDialog::choose_folder() {
  set_feedback(QString());
  // A missing callback or a false result leaves the window open with the message cleared; no error
  // text is shown here, so a callback that wants to explain a failure must do so itself.
  if (callbacks_.on_open_folder && callbacks_.on_open_folder()) close();
}

void StartupProjectDialog::open_recent(const QString& path) {
  set_feedback(QString());
  // As with choosing a folder, only a true result closes the window; otherwise the user can pick
  // another row.
  if (callbacks_.on_open_recent && callbacks_.on_open_recent(path)) close();
}

}  // namespace zelo::ui::dialogs
