#pragma once
// The nine pages of the settings dialog, built from the form table
// (config::settings_form_pages) into a stack that shows one at a time.
//
// Every control starts from the stored value of its field. Two pieces of
// logic live on the pages: the status line under each language-server
// drop-down (looked up again on every change of its text) and the two
// large-file presets, which change only the two controls until Apply.
// While spell checking cannot run, its three controls are disabled, the
// check box unticked and labelled with the missing library; disabled
// controls still give their values (the settings guard keeps the feature
// off). Under the Ollama host and port a line shows the address they give
// the local model server, or, while OLLAMA_HOST is set, that address and
// that it decides (the two fields are then disabled).
//
// collect_updates() reads all 62 controls in table order into the
// applied-settings map; a number field whose text is not a number fails it.
// collect_changes() gives only the fields the user edited since their
// controls last showed the stored value: Apply stores those and leaves the
// rest as they are in the store, so a setting changed elsewhere while the
// dialog is open (Edit > Word Wrap, the theme commands) stays changed.
// follow_stored() shows the stored values again, keeping the user's edits
// when asked to. UI thread only.
#include <QStackedWidget>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/common/result.h"
#include "core/config/settings_form.h"
#include "core/lsp/lsp_records.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace zelo::ui::dialogs {

class SpinEntry;

class SettingsPages final : public QStackedWidget {
  Q_OBJECT
 public:
  using LspStatusQuery = std::function<lsp::LspServerStatus(const QString& language, const QString& selection)>;

  struct Sources {
    // The stored value of a field.
    std::function<config::SettingValue(std::string_view field)> stored;
    LspStatusQuery lsp_status;
    bool spellcheck_available = false;
    // Attaches a hover caption to a widget.
    std::function<void(QWidget* widget, const QString& text)> add_tooltip;
    // OLLAMA_HOST when it is set: it then decides the local model server's
    // address over the host and port fields.
    std::function<std::optional<QString>()> ollama_environment;
  };

  SettingsPages(QWidget* parent, Sources sources);

  // The page of that id, or null.
  QWidget* page(const QString& id) const;
  void show_page(const QString& id);
  QString current_page() const;

  // The applied-settings map, or the reason a control's text was refused.
  common::Result<config::SettingValue> collect_updates() const;
  // The fields whose controls no longer give what they gave when they last
  // showed the stored value, in table order; the same refusal.
  common::Result<config::SettingValue> collect_changes() const;
  // Every control shows its field's stored value again (with `keep_edits`,
  // every control the user has not edited), and that is what later edits
  // are measured against.
  void follow_stored(bool keep_edits);

  // The control of a field (a QCheckBox, QLineEdit, QComboBox, SpinEntry or
  // QSlider), or null; the fields in table order.
  QWidget* control(std::string_view field) const;
  std::vector<std::string_view> fields() const;
  // The status line under a language's server drop-down, or null.
  QLabel* lsp_status_label(const QString& language) const;
  // The line under the Ollama host and port: the address requests go to,
  // and when OLLAMA_HOST decides it, that it does (the two fields are then
  // disabled; they keep their stored values).
  QLabel* ollama_address_label() const { return ollama_address_; }
  QPushButton* fast_preset_button() const { return fast_preset_; }
  QPushButton* balanced_preset_button() const { return balanced_preset_; }
  void apply_large_context_preset(const config::LargeFilePreset& preset);

  // The texts and colours of a status line.
  struct StatusLine {
    QString text;
    QString colour;
  };
  static StatusLine lsp_status_line(const lsp::LspServerStatus& status);

 private:
  struct Bound {
    const config::FormRow* row = nullptr;
    QWidget* widget = nullptr;
  };

  QWidget* build_page(const config::FormPage& page);
  void add_row(QGridLayout* grid, int& line, const config::FormRow& row);
  QWidget* make_control(const config::FormRow& row, QWidget* parent);
  // Sets the control to its field's stored value.
  void show_stored(const Bound& bound);
  // Whether `value`, read from the control, is not what it gave when it
  // last showed the stored value.
  bool differs_from_shown(const Bound& bound, const config::SettingValue& value) const;
  void add_lsp_status(QGridLayout* grid, int& line, const QString& language, QComboBox* combo);
  void add_presets(QGridLayout* grid, int& line, QWidget* parent);
  void refresh_lsp_status(const QString& language, const QString& text);
  void add_ollama_address(QGridLayout* grid, int& line);
  void refresh_ollama_address();
  common::Result<config::SettingValue> read(const Bound& bound) const;

  Sources sources_;
  std::vector<Bound> controls_;
  // What each control gave when it last showed the stored value.
  std::map<std::string_view, config::SettingValue> shown_;
  std::map<QString, QWidget*> pages_;
  std::map<QString, QLabel*> lsp_status_;
  QLabel* ollama_address_ = nullptr;
  std::optional<QString> ollama_environment_;
  QPushButton* fast_preset_ = nullptr;
  QPushButton* balanced_preset_ = nullptr;
};

}  // namespace zelo::ui::dialogs
