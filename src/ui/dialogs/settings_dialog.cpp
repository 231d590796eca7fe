/*
 * Runs the settings window: builds it, fills its pages from the settings manager and carries out
 * Apply, Reset, Export, Import and Close. This object is separate from the window, which it can
 * throw away and build again while it lives on itself. A change goes first to the manager, then
 * through window_follows() to the owner's callback, so that the running application takes it over.
 * A record in use and a record written to disk are treated as two things: a failed write still
 * leaves the new settings in use, and the boxes say so. The pages are then refreshed after Apply,
 * or the whole window is rebuilt after Reset or a changing Import.
 */
#include "ui/dialogs/settings_dialog.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <spdlog/spdlog.h>

#include "core/common/result.h"
#include "core/config/editor_settings.h"
#include "core/config/settings_manager.h"
#include "core/config/spellcheck_availability.h"
#include "core/engine/ollama_client.h"
#include "core/logging/qstring_format.h"
#include "core/lsp/lsp_server_selection.h"
#include "ui/dialogs/dialog_port.h"
#include "ui/dialogs/hover_tip.h"
#include "ui/dialogs/settings_import_texts.h"
#include "ui/dialogs/themed_toplevel.h"

namespace zelo::ui::dialogs {
namespace {

// Used for both export and import; ";;" separates the entries of a Qt file filter.
const QString kJsonFilter = QStringLiteral("JSON files (*.json);;All files (*)");

// The dialog's own dark look, kept to its window so that the application's
// appearance (light or dark) stays as the user chose it.
const char* const kDialogStyle = R"(
QFrame#settings_main, QStackedWidget#settings_pages, QScrollArea, QScrollArea > QWidget > QWidget {
    background: #1e1e1e; }
QFrame#settings_sidebar, QFrame#settings_button_bar { background: #1e1e1e; }
QLabel { color: #d4d4d4; background: transparent; }
QLineEdit, QComboBox { background: #252526; color: #d4d4d4; border: 1px solid #3c3c3c; border-radius: 3px;
                       padding: 2px 4px; selection-background-color: #094771; selection-color: #ffffff; }
QLineEdit:read-only { background: #252526; }
QLineEdit:disabled, QComboBox:disabled { background: #2a2a2a; color: #959595; }
QComboBox QAbstractItemView { background: #252526; color: #d4d4d4; border: 1px solid #3c3c3c;
                              selection-background-color: #094771; selection-color: #ffffff; }
QToolButton#spin_entry_up, QToolButton#spin_entry_down { background: #252526; color: #d4d4d4; border: 1px solid #3c3c3c;
                                                         padding: 0; }
QToolButton#spin_entry_up:pressed, QToolButton#spin_entry_down:pressed { background: #3c3c3c; }
QCheckBox { color: #d4d4d4; spacing: 6px; }
QCheckBox:disabled { color: #959595; }
QFrame#settings_separator { background: #3c3c3c; border: none; }
QGroupBox { color: #d4d4d4; border: 1px solid #3c3c3c; border-radius: 4px; margin-top: 10px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }
QGroupBox QPushButton { background: #252526; color: #d4d4d4; border: 1px solid #3c3c3c; border-radius: 4px;
                        padding: 4px 10px; }
QGroupBox QPushButton:hover { background: #3c3c3c; }
QScrollBar:vertical { background: #1e1e1e; width: 14px; margin: 0; }
QScrollBar::handle:vertical { background: #252526; min-height: 24px; border-radius: 4px; margin: 2px; }
QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: #3c3c3c; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
QSlider::groove:horizontal { height: 4px; background: #3c3c3c; border-radius: 2px; }
QSlider::handle:horizontal { background: #2563eb; width: 12px; margin: -5px 0; border-radius: 6px; }
)";

// The dialog's palette, for what the style sheet leaves to the style (check
// boxes, drop-down arrows), whatever the application's appearance. Every
// background comes from the style sheet; the window colour only gives the
// style's outlines (drawn darker than it), which must show on #1e1e1e.
QPalette dark_palette() {
  // setColor() without a group sets the colour for every group, so the Disabled colours must come
  // after the general ones or they would be overwritten.
  QPalette p;
  const QColor page(0x1e, 0x1e, 0x1e), surface(0x25, 0x25, 0x26), text(0xd4, 0xd4, 0xd4);
  p.setColor(QPalette::Window, QColor(0x8c, 0x8c, 0x8c));
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, surface);
  p.setColor(QPalette::AlternateBase, page);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, surface);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, QColor(0x09, 0x47, 0x71));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x95, 0x95, 0x95));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x95, 0x95, 0x95));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x95, 0x95, 0x95));
  p.setColor(QPalette::Disabled, QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
  return p;
}

// The hover colour is always the category's own, so an unselected button previews the fill it gets
// when selected, and a selected one does not change under the mouse.
QString category_sheet(const QString& colour, bool selected) {
  return QStringLiteral("QPushButton { background: %1; color: #ffffff; border: none; border-radius: 6px; "
                        "text-align: left; padding-left: 12px; } QPushButton:hover { background: %2; }")
      .arg(selected ? colour : QStringLiteral("transparent"), colour);
}

// Why a change that is in use could not be stored; nothing when it was.
template <typename T>
std::optional<QString> why_not_saved(const common::Result<T>& stored) {
  return stored ? std::nullopt : std::optional<QString>(stored.error());
}

// The button carries its own style sheet, which wins over the dialog's for the same properties.
// `name` is the object name and also the key under which button() finds it.
QPushButton* bar_button(const QString& text, const char* name, const char* fill, const char* hover, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  button->setFixedSize(90, 32);
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: #ffffff; border: none; border-radius: 6px; }"
                                       " QPushButton:hover { background: %2; }")
                            .arg(QLatin1String(fill), QLatin1String(hover)));
  return button;
}

}  // namespace

// The functions left empty in `deps` get the application's real ones, so later code can call them
// without a check. `dialogs` gets no such default and must be set, because the boxes and choosers
// use it directly. A missing scheduler only means no tooltips.
SettingsDialog::SettingsDialog(QWidget* parent, Deps deps, Callback on_settings_changed, Closed on_closed)
    : QObject(parent),
      parent_(parent),
      deps_(std::move(deps)),
      on_settings_changed_(std::move(on_settings_changed)),
      on_closed_(std::move(on_closed)) {
  if (!deps_.lsp_status) deps_.lsp_status = &lsp::get_lsp_server_status;
  if (!deps_.spellcheck_available) deps_.spellcheck_available = &config::is_spellcheck_available;
  if (!deps_.ollama_environment) deps_.ollama_environment = &engine::OllamaClient::address_from_environment;
}

// The window is a child of parent_, not of this object, so it would otherwise live on with pages
// whose callbacks still point to this object.
SettingsDialog::~SettingsDialog() {
  if (dialog_) delete dialog_.data();
}

// Looked up at each use: the manager given in the deps if there is one, else the application-wide
// one.
config::SettingsManager& SettingsDialog::settings() const {
  return deps_.settings ? *deps_.settings : config::get_settings_manager();
}

ThemedToplevel* SettingsDialog::dialog() const { return dialog_.data(); }

// An id without a page gets a neutral grey, so callers need no check.
QString SettingsDialog::category_color(const QString& id) {
  for (const config::FormPage& page : config::settings_form_pages()) {
    if (id == page.id) return page.colour;
  }
  return QStringLiteral("#666666");
}

// At most one window is open: a second call only brings the existing one to the front and keeps
// its page and edits. A new window starts on the "ui" page, chosen before it is shown.
void SettingsDialog::show() {
  if (dialog_) {
    dialog_->raise();
    dialog_->activateWindow();
    return;
  }
  build_window();
  show_category(QStringLiteral("ui"));
  dialog_->show_modal(parent_);
}

// Expects that no window is open, as show() checks; it overwrites dialog_, pages_ and both button
// maps. The layout is a grid with the categories on the left, the pages on the right and the
// button bar below both.
void SettingsDialog::build_window() {
  ThemedColors colors;
  colors.accent = QStringLiteral("#2563eb");
  auto* window = new ThemedToplevel(parent_, QStringLiteral("Settings"), 800, 600, colors);
  window->setObjectName(QStringLiteral("settings_dialog"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  dialog_ = window;
  window->setPalette(dark_palette());
  window->content_frame->setStyleSheet(QString::fromLatin1(kDialogStyle));
  // Escape and the window system's close button reject the dialog.
  connect(window, &QDialog::rejected, this, [this] { close_dialog(); });
  // Back in the dialog after a change elsewhere: the controls the user has
  // not edited show it.
  window->installEventFilter(this);

  auto* outer = new QVBoxLayout(window->content_frame);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* main = new QFrame(window->content_frame);
  main->setObjectName(QStringLiteral("settings_main"));
  outer->addWidget(main);
  auto* grid = new QGridLayout(main);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(10);
  // Only the page column and its row stretch, so extra room goes to the pages while the sidebar
  // and the button bar keep their size.
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(0, 1);

  auto* sidebar = new QFrame(main);
  sidebar->setObjectName(QStringLiteral("settings_sidebar"));
  sidebar->setFixedWidth(200);
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(5, 0, 5, 0);
  column->setSpacing(2);
  // After a rebuild the map still holds the previous window's buttons, so it is emptied before the
  // new ones go in.
  category_buttons_.clear();
  for (const config::FormPage& page : config::settings_form_pages()) {
    auto* button = new QPushButton(page.button_text, sidebar);
    // Copied so that the click handler owns its id and does not depend on the loop variable.
    const QString id = page.id;
    button->setObjectName(QStringLiteral("settings_category_") + id);
    button->setFixedSize(180, 35);
    button->setFont(QFont(QStringLiteral("Arial"), 11));
    button->setStyleSheet(category_sheet(page.colour, false));
    connect(button, &QPushButton::clicked, this, [this, id] { show_category(id); });
    column->addWidget(button);
    category_buttons_[id] = button;
  }
  column->addStretch(1);
  grid->addWidget(sidebar, 0, 0);

  // The pages reach settings and tooltips only through these callbacks. `stored` asks the manager
  // at each call, so it gives the value in use at that moment, not the one from when the window
  // was built. Spell checking is different: it is asked once here, and the answer holds until the
  // window is built again.
  SettingsPages::Sources sources;
  sources.stored = [this](std::string_view field) { return settings().get_setting(std::string(field)); };
  sources.lsp_status = deps_.lsp_status;
  sources.spellcheck_available = deps_.spellcheck_available();
  sources.ollama_environment = deps_.ollama_environment;
  sources.add_tooltip = [this](QWidget* widget, const QString& text) { create_tooltip(widget, text); };
  pages_ = new SettingsPages(main, std::move(sources));
  grid->addWidget(pages_, 0, 1);

  auto* bar = new QFrame(main);
  bar->setObjectName(QStringLiteral("settings_button_bar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(3);
  buttons_.clear();
  // The helper captures the local bar by reference and is used only while building; the click
  // handler outlives it and therefore copies the member function pointer.
  const auto add = [&](const char* text, const char* name, const char* fill, const char* hover, void (SettingsDialog::*action)()) {
    QPushButton* button = bar_button(QString::fromUtf8(text), name, fill, hover, bar);
    connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
    buttons_[QLatin1String(name)] = button;
    return button;
  };
  // White text on each fill and on its hover colour at least 4.5:1.
  row->addWidget(add("✅ Apply", "apply", "#0b7d62", "#096a53", &SettingsDialog::apply_settings));
  row->addWidget(add("🔄 Reset", "reset", "#b45309", "#92400e", &SettingsDialog::reset_settings));
  row->addWidget(add("📤 Export", "export", "#7c3aed", "#6d28d9", &SettingsDialog::export_settings));
  row->addWidget(add("📥 Import", "import", "#0e7490", "#155e75", &SettingsDialog::import_settings));
  row->addStretch(1);
  row->addWidget(add("❌ Close", "close", "#dc2626", "#b91c1c", &SettingsDialog::close_dialog));
  grid->addWidget(bar, 1, 0, 1, 2);
}

// The comparison with dialog_ leaves out a window that a rebuild has already replaced but not yet
// deleted. The event is only watched, so it goes on to its normal handling.
bool SettingsDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowActivate && watched == dialog_.data() && pages_) {
    pages_->follow_stored(/*keep_edits=*/true);
  }
  return QObject::eventFilter(watched, event);
}

// Every button is styled again, which also clears the fill of the one selected before. With an
// unknown id no button stays filled.
void SettingsDialog::show_category(const QString& id) {
  for (const auto& [button_id, button] : category_buttons_) {
    if (button) button->setStyleSheet(category_sheet(category_color(button_id), button_id == id));
  }
  if (pages_) pages_->show_page(id);
}

QString SettingsDialog::current_category() const { return pages_ ? pages_->current_page() : QString(); }

// Returns null for an id that has no button.
QPushButton* SettingsDialog::category_button(const QString& id) const {
  const auto it = category_buttons_.find(id);
  return it == category_buttons_.end() ? nullptr : it->second.data();
}

QPushButton* SettingsDialog::button(const QString& name) const {
  const auto it = buttons_.find(name);
  return it == buttons_.end() ? nullptr : it->second.data();
}

// The tip is tied to the dialog when there is one, else to the widget itself.
void SettingsDialog::create_tooltip(QWidget* widget, const QString& text) {
  if (!widget || !deps_.scheduler) return;
  new HoverTip(widget, text, *deps_.scheduler, dialog_ ? static_cast<QWidget*>(dialog_.data()) : widget);
}

// The box's parent is read at the moment of the call, so after a rebuild it opens over the new
// window and not over the one about to be deleted.
void SettingsDialog::error_box(const QString& text) {
  deps_.dialogs->message_box(dialog_.data(), BoxIcon::Critical, QStringLiteral("Error"), text);
}

void SettingsDialog::info_box(const QString& title, const QString& text) {
  deps_.dialogs->message_box(dialog_.data(), BoxIcon::Information, title, text);
}

void SettingsDialog::not_saved_box(const QString& text) {
  deps_.dialogs->message_box(dialog_.data(), BoxIcon::Warning, QStringLiteral("Settings not saved"), text);
}

// Ends in exactly one box: an error when the input or the manager refuses or the window cannot
// follow, a warning when the settings are in use but not on disk, or success.
void SettingsDialog::apply_settings() {
  if (!pages_) return;
  // Only what the user edited: a field changed elsewhere meanwhile (Edit >
  // Word Wrap, the theme commands) keeps its new value.
  const auto updates = pages_->collect_changes();
  // An entry that cannot be read stops everything here, before the manager is touched, so the
  // user's edits stay in the controls.
  if (!updates) {
    error_box(QStringLiteral("Failed to apply settings: %1").arg(updates.error()));
    return;
  }
  config::SettingsManager& manager = settings();
  // Kept to tell a refusal from a failed write: both come back as an error, but only a failed
  // write replaces the record in use.
  const auto before = manager.settings();
  const auto stored = manager.update_settings(*updates);
  // A refusal publishes nothing; a file that could not be written leaves
  // the new record in use, and the running window follows it then too.
  if (manager.settings() == before) {
    spdlog::warn("Settings not applied: {}", stored.error());
    error_box(QStringLiteral("Failed to apply settings: %1").arg(stored.error()));
    return;
  }
  // The controls show what is in use now, and later edits count from there.
  pages_->follow_stored(/*keep_edits=*/false);
  const std::optional<QString> not_saved = why_not_saved(stored);
  // window_follows() has already shown its own box when it returns false, and that box includes
  // the save failure, so a second one would repeat it.
  if (!window_follows(*updates, not_saved)) return;
  if (not_saved) {
    spdlog::warn("Settings applied but not saved: {}", *not_saved);
    not_saved_box(QStringLiteral("Settings applied but not saved: %1").arg(*not_saved));
    return;
  }
  info_box(QStringLiteral("Success"), QStringLiteral("Settings applied successfully!"));
}

// The old record is taken before the reset, because the list of changes for the owner is worked
// out by comparing the two. The window is rebuilt even when the owner could not follow, since its
// controls would otherwise still show the old values.
void SettingsDialog::reset_settings() {
  if (!deps_.dialogs->ask_yes_no(dialog_.data(), QStringLiteral("Reset Settings"),
                                 QStringLiteral("Are you sure you want to reset all settings to defaults?")))
    return;
  config::SettingsManager& manager = settings();
  const auto before = manager.settings();
  const auto reset = manager.reset_to_defaults();
  const bool followed = window_follows_stored_change(*before, why_not_saved(reset));
  rebuild();
  if (!followed) return;
  // The defaults are in use either way; only whether they were stored is
  // in question.
  if (!reset) not_saved_box(QStringLiteral("Settings reset to defaults but not saved: %1").arg(reset.error()));
}

// Exports what the manager holds; edits in the controls that were not applied are not part of it.
// The empty start folder leaves the choice of folder to the dialog port.
void SettingsDialog::export_settings() {
  const auto path =
      deps_.dialogs->choose_new_file(dialog_.data(), QStringLiteral("Export Settings"), QString(), kJsonFilter,
                                     QStringLiteral("json"));
  if (!path) return;
  if (const auto written = settings().export_settings(*path); !written) {
    error_box(QStringLiteral("Failed to export settings: %1").arg(written.error()));
    return;
  }
  info_box(QStringLiteral("Success"), QStringLiteral("Settings exported to %1").arg(*path));
}

// Whether anything changed is judged by the record in use and not by the import's result, because
// an import can fail to write its file and still have changed the settings. A rebuild returns to
// the "ui" page and drops edits not yet applied; without a change the window and its edits stay.
void SettingsDialog::import_settings() {
  const auto path = deps_.dialogs->choose_open_file(dialog_.data(), QStringLiteral("Import Settings"), kJsonFilter);
  if (!path) return;
  config::SettingsManager& manager = settings();
  const auto before = manager.settings();
  // Addresses and programs the file would change are listed and applied
  // only when the user says yes.
  const auto imported = manager.import_settings(*path, [this](const std::vector<config::HeldImportValue>& held) {
    return deps_.dialogs->ask_yes_no_list(dialog_.data(), import_confirmation_question(held));
  });
  const bool changed = manager.settings() != before;
  // The record in use changed (also when the file could not be written):
  // the window follows it before the box says what was imported.
  const bool followed = !changed || window_follows_stored_change(*before, why_not_saved(imported));
  if (changed) rebuild();
  if (!followed) return;
  const ImportResultBox box = import_result_box(*path, imported, changed);
  deps_.dialogs->message_box(dialog_.data(), box.icon, box.title, box.text);
}

// Returns true when the owner took the change over or no callback is set, and false after telling
// the user of a failure, so the caller must then stay quiet. A std::exception from the callback
// becomes an ordinary failure text, because exceptions must not travel through Qt's event
// handling.
bool SettingsDialog::window_follows(const config::SettingValue& updates, const std::optional<QString>& not_saved) {
  if (!on_settings_changed_) return true;
  std::optional<QString> failure;
  try {
    failure = on_settings_changed_(updates, not_saved);
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  if (!failure) return true;
  // What was stored (or not) stays so; the box says both halves.
  error_box(not_saved ? QStringLiteral("Settings not saved and not fully applied: %1 (%2)").arg(*failure, *not_saved)
                      : QStringLiteral("Settings saved but not fully applied: %1").arg(*failure));
  return false;
}

// Reset and import have no list of edited fields as Apply has, so the list comes from comparing
// the earlier record with the one in use. With no difference the callback is skipped.
bool SettingsDialog::window_follows_stored_change(const config::EditorSettings& before,
                                                  const std::optional<QString>& not_saved) {
  const config::SettingValue changed = config::changed_settings(before, *settings().settings());
  return changed.empty() || window_follows(changed, not_saved);
}

// dialog_ is cleared first; otherwise show() would find the old window and raise it instead of
// building a new one. on_closed_ is not called, since for the owner the dialog stays open.
void SettingsDialog::rebuild() {
  if (ThemedToplevel* old = dialog_.data()) {
    dialog_ = nullptr;
    old->hide();
    // The button that asked for the rebuild belongs to this window.
    old->deleteLater();
  }
  show();
}

// Also runs from the window's own rejected signal and from its Close button, so the window is
// deleted later and not while it is still handling that event. The owner is told last, when
// dialog_ is already empty, and nothing here uses a member after that call.
void SettingsDialog::close_dialog() {
  if (ThemedToplevel* window = dialog_.data()) {
    dialog_ = nullptr;
    window->hide();
    window->deleteLater();
  }
  if (on_closed_) on_closed_(this);
}

}  // namespace zelo::ui::dialogs
