#include "ui/dialogs/command_palette.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "core/common/ui_scheduler.h"
#include "ui/window/window_commands.h"

namespace zelo::ui::dialogs {
namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 400;

// What a list item carries beside its name (Qt::DisplayRole). The palette
// marks its selected row itself; the view's own selection stays unused, so
// nothing but the palette's keys can move it.
enum RowRole { kIconRole = Qt::UserRole, kShortcutRole, kCategoryRole, kSelectedRole };

const QString kGap = QStringLiteral("    ");

// One palette row on one line: icon and name, then the shortcut in a dim
// grey and the category, smaller, in a lighter grey. The selected row has a
// blue background, on which the name is white and the shortcut and
// category are light greys. Every part is at least 4.5:1 against the
// background it is drawn on.
class PaletteRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    const bool selected = index.data(kSelectedRole).toBool();
    if (selected) painter->fillRect(option.rect, QColor(0x00, 0x4f, 0x9e));
    const QFontMetrics base_metrics(option.font);
    // One baseline for the whole line, so the smaller category sits on it.
    const int baseline =
        option.rect.top() + (option.rect.height() - base_metrics.height()) / 2 + base_metrics.ascent();
    int x = option.rect.left() + kTextIndent;
    const auto draw = [&](const QString& text, const QFont& font, const QColor& colour) {
      painter->setFont(font);
      painter->setPen(colour);
      painter->drawText(QPoint(x, baseline), text);
      x += QFontMetrics(font).horizontalAdvance(text);
    };
    draw(name_part(index), option.font, selected ? QColor(Qt::white) : QColor(0xcc, 0xcc, 0xcc));
    const QString shortcut = shortcut_part(index);
    if (!shortcut.isEmpty()) draw(shortcut, option.font, selected ? QColor(0xd0, 0xd0, 0xd0) : QColor(0x8e, 0x8e, 0x8e));
    draw(category_part(index), category_font(option.font),
         selected ? QColor(0xdc, 0xdc, 0xdc) : QColor(0xa6, 0xa6, 0xa6));
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QFontMetrics metrics(option.font);
    const int width = kTextIndent + metrics.horizontalAdvance(name_part(index) + shortcut_part(index)) +
                      QFontMetrics(category_font(option.font)).horizontalAdvance(category_part(index));
    return {width, metrics.height() + 6};
  }

 private:
  static constexpr int kTextIndent = 6;

  static QString name_part(const QModelIndex& index) {
    return index.data(kIconRole).toString() + QLatin1Char(' ') + index.data(Qt::DisplayRole).toString();
  }
  static QString shortcut_part(const QModelIndex& index) {
    const QString shortcut = index.data(kShortcutRole).toString();
    return shortcut.isEmpty() ? QString() : kGap + shortcut;
  }
  static QString category_part(const QModelIndex& index) { return kGap + index.data(kCategoryRole).toString(); }
  static QFont category_font(QFont font) {
    font.setPointSize(10);
    return font;
  }
};

}  // namespace

CommandPalette::CommandPalette(QWidget* parent, window::WindowCommands& commands,
                               std::shared_ptr<common::UiScheduler> scheduler)
    : ThemedToplevel(parent, QStringLiteral("Command Palette"), kWidth, kHeight),
      commands_(palette_commands(commands)),
      scheduler_(std::move(scheduler)) {
  setObjectName(QStringLiteral("command_palette"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);
  build();
  apply_filter(QString());
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { on_focus_changed(now); });

  QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  move(screen_centre(size(), screen ? screen->geometry() : QRect(0, 0, 1920, 1080)));
  show();
  present();
  had_focus_ = search_->hasFocus();
}

CommandPalette::~CommandPalette() {
  // The base classes' destruction moves the focus; this part is gone by then.
  disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

QPoint CommandPalette::screen_centre(const QSize& size, const QRect& screen) {
  return {screen.x() + screen.width() / 2 - size.width() / 2, screen.y() + screen.height() / 2 - size.height() / 2};
}

void CommandPalette::build() {
  auto* grid = new QGridLayout(content_frame);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(1, 1);

  auto* header = new QFrame(content_frame);
  header->setObjectName(QStringLiteral("command_palette_header"));
  header->setFixedHeight(50);
  auto* header_row = new QHBoxLayout(header);
  header_row->setContentsMargins(15, 5, 15, 5);
  search_ = new QLineEdit(header);
  search_->setObjectName(QStringLiteral("command_palette_search"));
  search_->setPlaceholderText(QStringLiteral("Type a command or search..."));
  QFont search_font = search_->font();
  search_font.setPointSize(14);
  search_->setFont(search_font);
  search_->installEventFilter(this);
  connect(search_, &QLineEdit::textChanged, this, &CommandPalette::apply_filter);
  header_row->addWidget(search_);
  grid->addWidget(header, 0, 0);

  auto* body = new QFrame(content_frame);
  auto* body_column = new QVBoxLayout(body);
  body_column->setContentsMargins(5, 0, 5, 5);
  list_ = new QListWidget(body);
  list_->setObjectName(QStringLiteral("command_palette_list"));
  list_->setFont(QFont(QStringLiteral("Consolas"), 12));
  list_->setStyleSheet(QStringLiteral("QListWidget { background: #1e1e1e; color: #cccccc; border: none; }"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setItemDelegate(new PaletteRowDelegate(list_));
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The selection moves by the keys of the search field only.
  list_->setFocusPolicy(Qt::NoFocus);
  list_->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
  body_column->addWidget(list_);
  grid->addWidget(body, 1, 0);
}

void CommandPalette::present() {
  raise();
  activateWindow();
  search_->setFocus(Qt::ActiveWindowFocusReason);
}

QStringList CommandPalette::filtered_commands() const {
  QStringList names;
  for (int i : filtered_) names << commands_[static_cast<size_t>(i)].name;
  return names;
}

void CommandPalette::apply_filter(const QString& text) {
  filtered_ = filter_commands(commands_, text);
  selected_index_ = 0;
  render();
}

void CommandPalette::move_selection(int step) {
  if (filtered_.empty()) return;
  selected_index_ = wrap_selection(selected_index_, step, static_cast<int>(filtered_.size()));
  render();
}

void CommandPalette::render() {
  list_->clear();
  for (int i : filtered_) {
    const Command& row = commands_[static_cast<size_t>(i)];
    auto* item = new QListWidgetItem(row.name, list_);
    item->setData(kIconRole, row.icon);
    item->setData(kShortcutRole, palette_shortcut_text(row.shortcut));
    item->setData(kCategoryRole, row.category);
  }
  if (QListWidgetItem* selected = list_->item(selected_index_)) {
    selected->setData(kSelectedRole, true);
    list_->scrollToItem(selected);
  }
}

void CommandPalette::run_selected() {
  if (filtered_.empty() || closing_) return;
  const Command& row = commands_[static_cast<size_t>(filtered_[static_cast<size_t>(selected_index_)])];
  closing_ = true;
  hide();
  return_focus_to_host();
  // The palette is gone before the operation starts: the deferred delete
  // usually comes first, and the call deletes it itself otherwise.
  QPointer<CommandPalette> self(this);
  if (scheduler_) {
    scheduler_->call_later(0, [self, name = row.name, command = row.command] {
      delete self.data();
      window::run_window_command(name, command);
    });
  }
  deleteLater();
}

void CommandPalette::return_focus_to_host() {
  // A window manager usually hands the focus back to the window below, but
  // not every one does (nor does a bare X server): without this the keys
  // would reach the editor while the window's shortcuts stay dead.
  QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
  if (host && host->isVisible()) host->activateWindow();
}

void CommandPalette::on_focus_changed(QWidget* now) {
  if (closing_ || !isVisible()) return;
  if (now == this || (now && isAncestorOf(now))) {
    had_focus_ = true;
    return;
  }
  // Until the palette has held the focus once, the focus is still on its
  // way here (the window being left may give it up first).
  if (!had_focus_) return;
  // The search field's context menu holds the keys for a while.
  if (QApplication::activePopupWidget()) return;
  if (!now && QApplication::activeWindow() == this) return;
  closing_ = true;
  close();
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
  if (watched != search_ || event->type() != QEvent::KeyPress) return ThemedToplevel::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Up:
      move_selection(-1);
      return true;
    case Qt::Key_Down:
      move_selection(1);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      run_selected();
      return true;
    case Qt::Key_Escape:
      closing_ = true;
      close();
      return_focus_to_host();
      return true;
    default:
      return ThemedToplevel::eventFilter(watched, event);
  }
}

}  // namespace zelo::ui::dialogs
