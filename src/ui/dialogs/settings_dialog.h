#pragma once
// The Settings dialog: one window in which the user edits the settings
// record, nine pages beside a column of page buttons, and a bottom bar
// with Apply, Reset, Export, Import and Close.
//
// Apply reads the controls the user edited since they last showed the
// stored values (a field changed elsewhere meanwhile, by Edit > Word Wrap
// or a theme command, is left as it is), has the settings manager validate
// and store them in one step, and hands the same map to the callback that
// makes the running window follow. Its box says one thing: "Settings
// applied successfully!" (in use and stored), "Settings applied but not
// saved: {reason}" (in use, the file could not be written), or "Failed to
// apply settings: {reason}" (a text that is no number, a value out of the
// record's range: nothing stored, nothing in use); when the window could
// not follow, the box says what was stored and what failed. After an Apply
// every control shows the value in use; when the dialog is activated again
// the controls the user has not edited show what changed elsewhere.
// Reset and Import hand the fields they changed
// (never a key or the token) to the same callback, so the running window
// looks as the dialog says before their box shows, and rebuild the window
// from the stored values; Import asks before it changes an address or a
// program (see SettingsManager::import_settings) and its box says what was
// and was not imported. Export writes the record as the settings file
// holds it (keys and token empty). Every failure box names its reason.
//
// The object outlives its window: `dialog()` is null while no window is
// open. Close, Escape and the window system's close button all end in
// close_dialog(), which runs `on_closed`, through which the owner forgets
// this object; Reset and Import build a new window and stay the owner's.
// The window is modeless; the main window stays usable. Message
// boxes and file choosers go through the DialogPort, hover captions wait
// on the given scheduler. UI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/common/ui_scheduler.h"
#include "core/config/settings_access.h"
#include "ui/dialogs/settings_pages.h"

class QPushButton;
class QWidget;

namespace zelo::config {
struct EditorSettings;
class SettingsManager;
}

namespace zelo::ui::dialogs {

class DialogPort;
class ThemedToplevel;

class SettingsDialog final : public QObject {
  Q_OBJECT
 public:
  // Makes the running window follow `updates`. `not_saved`: why the
  // applied settings could not be stored (they are in use all the same);
  // nothing when they were. Answers why the window could not follow them
  // (nothing when it did, or when its last step still runs on a worker).
  using Callback = std::function<std::optional<QString>(const config::SettingValue& updates,
                                                        const std::optional<QString>& not_saved)>;

  struct Deps {
    std::shared_ptr<DialogPort> dialogs;
    std::shared_ptr<common::UiScheduler> scheduler;
    // The process-wide manager when null.
    config::SettingsManager* settings = nullptr;
    // lsp::get_lsp_server_status when empty.
    SettingsPages::LspStatusQuery lsp_status;
    // config::is_spellcheck_available when empty.
    std::function<bool()> spellcheck_available;
    // OLLAMA_HOST as the local model client reads it, when empty.
    std::function<std::optional<QString>()> ollama_environment;
  };

  // `on_closed` runs when close_dialog() closed the window.
  using Closed = std::function<void(SettingsDialog* closed)>;

  SettingsDialog(QWidget* parent, Deps deps, Callback on_settings_changed = nullptr, Closed on_closed = nullptr);
  ~SettingsDialog() override;

  // Raises the open window, or builds and shows a new one on the "ui" page.
  void show();
  void show_category(const QString& id);
  void apply_settings();
  void reset_settings();
  void export_settings();
  void import_settings();
  void close_dialog();
  // A hover caption after 400 ms over `widget`.
  void create_tooltip(QWidget* widget, const QString& text);

  // --- state, read by the owner and tests ---
  ThemedToplevel* dialog() const;
  SettingsPages* pages() const { return pages_.data(); }
  QString current_category() const;
  QPushButton* category_button(const QString& id) const;
  QPushButton* button(const QString& name) const;

  // The page buttons' ids, texts and colours.
  static QString category_color(const QString& id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  config::SettingsManager& settings() const;
  void build_window();
  // Closes the window and builds it again from the stored values.
  void rebuild();
  // Hands `updates` to the callback, the one road by which the running
  // window follows what was stored; false after the error box (saying
  // what was stored and what failed) when the window could not follow.
  bool window_follows(const config::SettingValue& updates, const std::optional<QString>& not_saved);
  // The same with the fields a Reset or an Import changed from `before`;
  // nothing to follow when none did.
  bool window_follows_stored_change(const config::EditorSettings& before, const std::optional<QString>& not_saved);
  void error_box(const QString& text);
  void info_box(const QString& title, const QString& text);
  // In use but not stored: a warning titled "Settings not saved".
  void not_saved_box(const QString& text);

  QWidget* parent_;
  Deps deps_;
  Callback on_settings_changed_;
  Closed on_closed_;
  QPointer<ThemedToplevel> dialog_;
  QPointer<SettingsPages> pages_;
  std::map<QString, QPointer<QPushButton>> category_buttons_;
  std::map<QString, QPointer<QPushButton>> buttons_;
};

}  // namespace zelo::ui::dialogs
