#include "ui/window/menu_bar.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>

#include "ui/window/menu_tables.h"
#include "ui/window/window_commands.h"
#include "ui/window/window_shortcuts.h"

namespace zelo::ui::window {
namespace {

constexpr int kRowHeight = 26;
constexpr int kButtonWidth = 54;
constexpr int kButtonHeight = 22;

// Row #1e1e1e with text #d4d4d4 and hover #2a2d2e; pop-ups #1e1e1e with text
// #d4d4d4, the highlighted entry #3498db with white text, flat. A pop-up
// over the editor or the explorer (the same #1e1e1e) would have no visible
// edge, so it carries a one-pixel outline.
const char* const kStyleSheet = R"(
QFrame#menu_bar { background: #1e1e1e; border: none; }
QFrame#menu_bar QToolButton { background: #1e1e1e; color: #d4d4d4; border: none; border-radius: 0; padding: 0 6px; }
QFrame#menu_bar QToolButton:hover, QFrame#menu_bar QToolButton:open { background: #2a2d2e; }
QFrame#menu_bar QToolButton::menu-indicator { image: none; width: 0; }
QLabel#menu_title { color: #d4d4d4; background: transparent; }
QMenu { background: #1e1e1e; color: #d4d4d4; border: 1px solid #3c3c3c; padding: 3px 0; }
QMenu::item { padding: 4px 28px 4px 24px; background: transparent; }
QMenu::item:selected { background: #3498db; color: #ffffff; }
QMenu::item:disabled { color: #6e6e6e; }
QMenu::separator { height: 1px; background: #3c3c3c; margin: 3px 6px; }
QMenu::indicator { width: 14px; height: 14px; left: 5px; }
)";

QFont row_font() { return QFont(QStringLiteral("Arial"), 11); }

}  // namespace

MenuBar::MenuBar(QWidget* parent, WindowCommands& main_window, const config::RecentManager* recent,
                 const QString& title)
    : QFrame(parent), categories_(build_menu_tables(main_window, recent)) {
  setObjectName(QStringLiteral("menu_bar"));
  setStyleSheet(QString::fromLatin1(kStyleSheet));
  setFixedHeight(kRowHeight);
  // The row is clipped on a narrow window instead of widening it.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 2, 6, 2);
  row->setSpacing(2);
  for (const MenuCategory& category : categories_) {
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("menu_") + category.name.toLower());
    button->setText(category.name);
    button->setFont(row_font());
    button->setMinimumWidth(kButtonWidth);
    button->setFixedHeight(kButtonHeight);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    // The pop-up opens at the button's lower-left corner.
    button->setPopupMode(QToolButton::InstantPopup);
    QMenu* menu = build_menu(category, button);
    button->setMenu(menu);
    // The pop-up holds the mouse while it is open, so the button never sees
    // the pointer leave: its hover look is set again once the pop-up closes.
    connect(menu, &QMenu::aboutToHide, button, [button] {
      QTimer::singleShot(0, button, [button] {
        button->setAttribute(Qt::WA_UnderMouse, button->rect().contains(button->mapFromGlobal(QCursor::pos())));
        button->update();
      });
    });
    row->addWidget(button);
    buttons_[category.name] = button;
    menus_[category.name] = menu;
  }
  row->addStretch(1);

  title_label_ = new QLabel(this);
  title_label_->setObjectName(QStringLiteral("menu_title"));
  title_label_->setFont(row_font());
  title_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  set_title(title.isEmpty() ? QString::fromLatin1(kDefaultTitle) : title);

  shortcuts_ = new WindowShortcuts(parent ? parent->window() : this, main_window);
}

MenuBar::~MenuBar() = default;

QMenu* MenuBar::build_menu(const MenuCategory& category, QWidget* parent) {
  auto* menu = new QMenu(category.name, parent);
  menu->setTearOffEnabled(false);
  menu->setToolTipsVisible(false);
  for (const MenuItem& item : category.items) {
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    if (item.submenu) {
      QMenu* submenu = build_menu(*item.submenu, menu);
      submenu->setTitle(item.name);
      menu->addMenu(submenu)->setEnabled(item.enabled);
      continue;
    }
    QAction* action;
    if (item.checkable) {
      // A check entry shows no accelerator text; its mark is its own.
      action = menu->addAction(item.name);
      action->setCheckable(true);
      action->setChecked(item.checked);
    } else {
      // Text after the tab is shown at the right and never bound.
      action =
          menu->addAction(item.accelerator.isEmpty() ? item.name : item.name + QLatin1Char('\t') + item.accelerator);
    }
    action->setEnabled(item.enabled);
    connect(action, &QAction::triggered, this,
            [label = item.name, command = item.command] { run_window_command(label, command); });
  }
  return menu;
}

void MenuBar::set_title(const QString& text) {
  if (!title_label_) return;
  title_label_->setText(text);
  place_title();
}

QString MenuBar::title() const { return title_label_ ? title_label_->text() : QString(); }

bool MenuBar::set_checked(const QString& menu_name, const QString& item_name, bool checked) {
  QMenu* menu = category_menu(menu_name);
  if (!menu) return false;
  for (QAction* action : menu->actions()) {
    if (action->isCheckable() && action->text() == item_name) {
      action->setChecked(checked);
      return true;
    }
  }
  return false;
}

QToolButton* MenuBar::category_button(const QString& name) const {
  auto it = buttons_.find(name);
  return it == buttons_.end() ? nullptr : it->second;
}

QMenu* MenuBar::category_menu(const QString& name) const {
  auto it = menus_.find(name);
  return it == menus_.end() ? nullptr : it->second;
}

void MenuBar::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  place_title();
}

void MenuBar::place_title() {
  // Centred in the row, but never over the category buttons.
  title_label_->adjustSize();
  int buttons_end = 0;
  for (const auto& [name, button] : buttons_) buttons_end = std::max(buttons_end, button->geometry().right());
  const int x = std::max((width() - title_label_->width()) / 2, buttons_end + 12);
  title_label_->move(x, (height() - title_label_->height()) / 2);
}

}  // namespace zelo::ui::window
