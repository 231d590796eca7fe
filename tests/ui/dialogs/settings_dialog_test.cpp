// The settings dialog, offscreen, over a real settings manager in a
// temporary folder with keys in memory: Apply, Reset, Export and Import as
// the user presses them, the language-server status lines against a fake
// search path, spell check without its word table, the presets and the
// hover captions on a fake clock.
#include "ui/dialogs/settings_dialog.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/atomic_file.h"
#include "core/common/json_io.h"
#include "core/config/editor_settings.h"
#include "core/config/in_memory_secret_store.h"
#include "core/config/settings_manager.h"
#include "core/config/spellcheck_availability.h"
#include "support/fake_clock.h"
#include "support/fake_ui.h"
#include "support/recording_dialogs.h"
#include "support/temp_dir.h"
#include "ui/dialogs/spin_entry.h"
#include "ui/dialogs/themed_toplevel.h"

namespace zelo::ui::dialogs {
namespace {

using config::SettingValue;
using ::testing::HasSubstr;

// Puts a real SettingsManager under the dialog and fakes around it. A test prepares the record
// through manager(), calls open(), edits with type() or control(), presses a button, and then
// compares four places that may differ from one another: the record in use, the JSON file, the
// boxes shown, and what the window's callback was told.
class SettingsDialogTest : public ::testing::Test {
 protected:
  // The probe is set through a free function and outlives a single test, so it is cleared both
  // before and after; a probe left behind would decide spell check for the next test.
  SettingsDialogTest() { config::set_spellcheck_availability_probe(nullptr); }
  ~SettingsDialogTest() override {
    // The dialog goes first, in the destructor's body. Its callbacks write to `applied` and
    // `closes`, which are declared after it and would otherwise be destroyed before it.
    dialog.reset();
    config::set_spellcheck_availability_probe(nullptr);
  }

  // Builds the manager on first use, so a test can put files in place beforehand. After
  // manager_.reset() the next call builds another one over the same settings path and the same
  // secret store.
  config::SettingsManager& manager() {
    if (!manager_) {
      config::SettingsManagerOptions o;
      o.settings_file = dir.file("editor_settings.json");
      o.secret_store = store;
      o.notice = [](const QString&) {};
      // write_failure is looked at on each write, so a test can make the disk "fill up" and
      // recover while the dialog is open. The failing branch returns before the file is touched,
      // which leaves the old content in place.
      o.file_writer = [this](const QString& path, const QByteArray& data) -> common::Result<void> {
        if (write_failure) return common::Err(*write_failure);
        return common::atomic_write_file(path, data);
      };
      manager_ = std::make_unique<config::SettingsManager>(std::move(o));
    }
    return *manager_;
  }

  SettingsDialog& open() {
    SettingsDialog::Deps deps;
    deps.dialogs = dialogs;
    deps.scheduler = scheduler;
    // A plain pointer: the manager stays owned by the fixture and has to outlive the dialog's use
    // of it.
    deps.settings = &manager();
    // Replaces the real environment, so an OLLAMA_HOST set on the machine that runs the tests
    // cannot change the results.
    deps.ollama_environment = [this] { return ollama_env; };
    dialog = std::make_unique<SettingsDialog>(
        &parent, std::move(deps),
        [this](const SettingValue& updates, const std::optional<QString>& not_saved) {
          // Recorded before the answer is given, so a call that ends in window_failure still
          // counts. The two lists grow together: applied[i] and applied_not_saved[i] belong to the
          // same call.
          applied.push_back(updates);
          applied_not_saved.push_back(not_saved);
          // Empty means the window followed; a text is the reason it could not.
          return window_failure;
        },
        [this](SettingsDialog*) { ++closes; });
    dialog->show();
    return *dialog;
  }

  // Finds a control by its settings field name. EXPECT is used since ASSERT cannot stand in a
  // function that returns a value; a missing field or another widget class is reported with the
  // field's name and gives null.
  template <class W>
  W* control(const char* field) {
    auto* widget = qobject_cast<W*>(dialog->pages()->control(field));
    EXPECT_NE(widget, nullptr) << field;
    return widget;
  }
  // Sets the raw text, with no arrows or key filtering involved, so tests can leave "four" or an
  // out-of-range number in a number field.
  void type(const char* field, const QString& text) { control<SpinEntry>(field)->setText(text); }
  void press(const char* button) { dialog->button(QString::fromLatin1(button))->click(); }
  QByteArray file() const { return dir.read("editor_settings.json"); }
  // Joins title and text as "title|text", so that one comparison checks the number of boxes, their
  // order and their wording.
  QStringList box_texts() const {
    QStringList out;
    for (const auto& b : dialogs->boxes) out << b.title + "|" + b.text;
    return out;
  }

  test::TempDir dir;
  std::shared_ptr<config::InMemorySecretStore> store = std::make_shared<config::InMemorySecretStore>();
  std::optional<QString> write_failure;
  // What the dialog reads as OLLAMA_HOST.
  std::optional<QString> ollama_env;
  std::unique_ptr<config::SettingsManager> manager_;
  test::FakeClock clock;
  // Keep this below `clock`: members are initialised in the order they are declared, and the
  // scheduler is built from the clock.
  std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(clock);
  std::shared_ptr<test::RecordingDialogs> dialogs = std::make_shared<test::RecordingDialogs>();
  QWidget parent;
  std::unique_ptr<SettingsDialog> dialog;
  std::vector<SettingValue> applied;
  // Holds the save error passed with the update of the same index in `applied`, or nullopt when
  // the settings reached the disk.
  std::vector<std::optional<QString>> applied_not_saved;
  // What the callback answers: why the window could not follow.
  std::optional<QString> window_failure;
  // Counts the dialog's reports that it was closed; a Reset or an Import that rebuilds the window
  // must not add to it.
  int closes = 0;
};

// ---- Apply -------------------------------------------------------------------

TEST_F(SettingsDialogTest, ApplyWithUnchangedControlsStoresTheRecordInUseAndChangesNothing) {
  // Set before open(), so 15 and 2 are the values the controls start from and an untouched Apply
  // sees no edit.
  ASSERT_TRUE(manager().update_settings({{"font_size", 15}, {"tab_size", 2}}));
  open();
  EXPECT_EQ(dialog->current_category(), "ui");
  // Another program (or a failed save) left the file behind the record.
  dir.write("editor_settings.json", "{}");
  press("apply");
  // Apply calls the window even when nothing was edited, with an empty object. Reset differs: when
  // it changes nothing it makes no call at all.
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0], SettingValue::object()) << "nothing was edited, nothing to follow";
  EXPECT_EQ(manager().settings()->font_size, 15);
  // The file held "{}" a moment ago, so finding 15 and 2 in it proves that Apply wrote the record
  // in use and not merely the (empty) set of edits.
  const auto stored = common::parse_json(file().toStdString());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("font_size"), 15) << "the record in use is on disk again";
  EXPECT_EQ(stored->at("tab_size"), 2);
  EXPECT_EQ(box_texts(), QStringList{"Success|Settings applied successfully!"});
}

// Settings changed by another road while the dialog is open (the menu
// bar's Word Wrap, line numbers and theme commands): Apply stores what the
// user edited and leaves those as they are, and afterwards every control
// shows the value in use.
TEST_F(SettingsDialogTest, ApplyStoresWhatTheUserEditedAndKeepsWhatChangedElsewhere) {
  open();
  type("font_size", "16");
  // These four go straight to the manager with the dialog already open, so its controls still show
  // the older values when Apply is pressed.
  ASSERT_TRUE(manager().set_setting("word_wrap", true));
  ASSERT_TRUE(manager().set_setting("line_numbers", false));
  ASSERT_TRUE(manager().set_setting("theme", "light"));
  ASSERT_TRUE(manager().set_setting("tab_size", 8));
  // The user edited the tab width too, to what it was: no change of theirs.
  type("tab_size", "3");
  // The control ends at 4, the value it opened with, while the record now holds 8. An edit is
  // therefore measured against the opening value; measured against the record, this 4 would count
  // as an edit and overwrite the 8.
  type("tab_size", "4");
  press("apply");
  EXPECT_EQ(box_texts(), QStringList{"Success|Settings applied successfully!"});
  ASSERT_EQ(applied.size(), 1u);
  // Only the user's own edit is passed on; the four changes made through the manager are not
  // repeated to the window.
  EXPECT_EQ(applied[0], SettingValue({{"font_size", 16}}));
  const config::EditorSettings& now = *manager().settings();
  EXPECT_EQ(now.font_size, 16);
  EXPECT_TRUE(now.word_wrap);
  EXPECT_FALSE(now.line_numbers);
  EXPECT_EQ(now.theme, "light");
  EXPECT_EQ(now.tab_size, 8);
  const auto stored = common::parse_json(file().toStdString());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("word_wrap"), true);
  EXPECT_EQ(stored->at("theme"), "light");
  // What is in use shows, and a second Apply has nothing to store.
  EXPECT_TRUE(control<QCheckBox>("word_wrap")->isChecked());
  EXPECT_FALSE(control<QCheckBox>("line_numbers")->isChecked());
  EXPECT_EQ(control<QComboBox>("theme")->currentText(), "light");
  // Apply also moves the baseline: the field jumps from the stale 4 to the 8 in use, which is why
  // the second Apply below finds no edit.
  EXPECT_EQ(control<SpinEntry>("tab_size")->text(), "8");
  press("apply");
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[1], SettingValue::object());
}

// Back in the dialog after a change elsewhere, the controls the user has
// not edited show it; an edit of theirs (a text that is no number
// included) stays as they typed it.
TEST_F(SettingsDialogTest, ActivatingTheDialogShowsChangesMadeElsewhereAndKeepsTheUsersEdits) {
  open();
  type("font_size", "14");
  type("tab_size", "four");
  // Line numbers are on by default, so unchecking the box is a real edit, and the update below
  // sets the same field to true to collide with it.
  control<QCheckBox>("line_numbers")->setChecked(false);
  // Touches the three edited fields and two unedited ones in one go, so a single activation shows
  // both outcomes: word_wrap and ollama_port are refreshed, the other three are kept.
  ASSERT_TRUE(manager().update_settings(
      {{"font_size", 18}, {"tab_size", 6}, {"word_wrap", true}, {"line_numbers", true}, {"ollama_port", 9000}}));
  // Sent by hand, because the refresh hangs on the window becoming active and the test should not
  // depend on a window system to deliver that.
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(dialog->dialog(), &activate);
  EXPECT_TRUE(control<QCheckBox>("word_wrap")->isChecked());
  EXPECT_EQ(control<SpinEntry>("ollama_port")->text(), "9000");
  EXPECT_EQ(control<SpinEntry>("font_size")->text(), "14");
  EXPECT_EQ(control<SpinEntry>("tab_size")->text(), "four");
  EXPECT_FALSE(control<QCheckBox>("line_numbers")->isChecked());

  // "four" has to be replaced first: a field that holds no number makes the whole Apply fail.
  type("tab_size", "2");
  press("apply");
  ASSERT_EQ(applied.size(), 1u);
  // The user's edits win over the values set meanwhile: 14 over 18, 2 over 6, and false over true.
  EXPECT_EQ(applied[0], SettingValue({{"font_size", 14}, {"line_numbers", false}, {"tab_size", 2}}));
  EXPECT_TRUE(manager().settings()->word_wrap);
  EXPECT_EQ(manager().settings()->ollama_port, 9000);
}

TEST_F(SettingsDialogTest, ApplyReadsNumberFieldsAsTypedAndLeavesBoundsToTheRecord) {
  struct Case {
    const char* why;
    const char* field;
    const char* text;
    SettingValue stored;  // null: Apply fails
    // Selects the branch in the loop: null means that Apply succeeds and `stored` is checked,
    // otherwise this is the full text of the error box.
    const char* error;
  };
  // Three stages are told apart. Text that is no number fails while the field is read ("four"). A
  // number is converted next ("7.9" becomes 7). The record then judges the range (0 is refused by
  // 1-300). The limits of a field's arrows take no part, so 400 is stored for ollama_port.
  const Case cases[] = {
      {"the record refuses a zero timeout", "network_timeout", "0", nullptr,
       "Failed to apply settings: [SECURITY] network_timeout must be 1-300, got 0"},
      {"letters in a whole-number field", "tab_size", "four", nullptr,
       "Failed to apply settings: tab_size: \"four\" is not a number"},
      {"a decimal is cut toward zero", "tab_size", "7.9", 7, nullptr},
      {"below the record's range", "anthropic_cache_min_chars", "0", nullptr,
       "Failed to apply settings: [SECURITY] anthropic_cache_min_chars must be 32-50000, got 0"},
      {"past the arrows' bound, no record range", "ollama_port", "400", 400, nullptr},
      {"letters in a decimal field", "remote_auto_model_temperature", "warm", nullptr,
       "Failed to apply settings: remote_auto_model_temperature: \"warm\" is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Dropping the manager and deleting its file makes open() start from the defaults again, so a
    // value stored by one case cannot leak into the next.
    manager_.reset();
    QFile::remove(dir.file("editor_settings.json"));
    dialogs->boxes.clear();
    applied.clear();
    open();
    // Taken after open() and before the edit, so the comparison further down covers what Apply
    // itself does to the file.
    const QByteArray before = file();
    type(c.field, QString::fromLatin1(c.text));
    press("apply");
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    if (c.error) {
      EXPECT_EQ(dialogs->boxes[0].title, "Error");
      EXPECT_EQ(dialogs->boxes[0].text, QString::fromLatin1(c.error));
      EXPECT_TRUE(applied.empty()) << "nothing was stored, nothing follows";
      // A refusal is all or nothing: no record change to follow, and the bytes on disk stay as
      // they were.
      EXPECT_EQ(file(), before);
      // The dialog stays open with the text as the user left it.
      EXPECT_NE(dialog->dialog(), nullptr);
      EXPECT_EQ(control<SpinEntry>(c.field)->text(), QString::fromLatin1(c.text));
    } else {
      EXPECT_EQ(dialogs->boxes[0].title, "Success");
      EXPECT_EQ(manager().get_setting(c.field), c.stored);
      // The file is checked as well as the record, since the two can differ when a write fails.
      EXPECT_EQ(common::parse_json(file().toStdString())->at(c.field), c.stored);
      ASSERT_EQ(applied.size(), 1u);
      EXPECT_EQ(applied[0][c.field], c.stored);
    }
  }
}

TEST_F(SettingsDialogTest, ADraggedSliderStoresItsUnroundedValue) {
  open();
  // The slider works in whole steps of one ten-thousandth: position 7346 stands for 0.7346.
  control<QSlider>("ai_autonomy_auto_fix_threshold")->setValue(7346);
  press("apply");
  // An exact comparison of doubles is meant here. 7346 divided by 10000.0 gives the double nearest
  // to 0.7346, which is the one the literal gives; rounding to two decimals on the way would store
  // 0.73.
  EXPECT_EQ(manager().settings()->ai_autonomy_auto_fix_threshold, 0.7346);
  EXPECT_TRUE(file().contains("\"ai_autonomy_auto_fix_threshold\": 0.7346"));
}

TEST_F(SettingsDialogTest, AFileThatCannotBeWrittenIsReportedNeverAsSuccess) {
  open();
  type("font_size", "14");
  // Set after open(), so whatever the manager wrote while starting up succeeded, and the failure
  // belongs to Apply alone.
  write_failure = QStringLiteral("No space left on device");
  press("apply");
  // One thing, and true: the new size is in use, the file is not written.
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_EQ(dialogs->boxes[0].icon, BoxIcon::Warning);
  EXPECT_EQ(box_texts(), QStringList{"Settings not saved|Settings applied but not saved: Error saving settings: No "
                                     "space left on device"});
  EXPECT_EQ(manager().settings()->font_size, 14);
  // The record holds 14 and the file does not: a failed write does not roll back the change in
  // memory.
  EXPECT_FALSE(file().contains("\"font_size\": 14"));
  ASSERT_EQ(applied.size(), 1u);
  // The window has to follow what is in use, so it is told about 14 although the save failed; the
  // error travels beside it as the second argument.
  EXPECT_EQ(applied[0]["font_size"], 14);
  EXPECT_EQ(applied_not_saved[0], std::optional<QString>("Error saving settings: No space left on device"));

  // Room again: Apply with nothing edited stores what is in use.
  write_failure.reset();
  dialogs->boxes.clear();
  // No control is edited at this point, so the stored 14 can only come from the record. This is
  // how a user retries a failed save.
  press("apply");
  EXPECT_EQ(box_texts(), QStringList{"Success|Settings applied successfully!"});
  EXPECT_TRUE(file().contains("\"font_size\": 14"));
  ASSERT_EQ(applied_not_saved.size(), 2u);
  EXPECT_EQ(applied_not_saved[1], std::nullopt);

  // An import into a file that cannot be written: in use, not saved, and
  // the box says so.
  write_failure = QStringLiteral("No space left on device");
  dialogs->boxes.clear();
  // Written by the temp folder directly, not through the manager's file_writer, so the simulated
  // full disk does not stop the import's source file from being created.
  dir.write("tabs.json", R"({"tab_size": 3})");
  dialogs->chosen = dir.file("tabs.json");
  press("import");
  EXPECT_EQ(box_texts(), QStringList{"Imported, not saved|The settings of " + dir.file("tabs.json") +
                                     " are in use but could not be saved: Error saving settings: No space left on "
                                     "device"});
  EXPECT_EQ(manager().settings()->tab_size, 3);
  ASSERT_EQ(applied.size(), 3u) << "the window follows what is in use";
  // Only the field that differs is passed on: the record still has font size 14, which the
  // imported file does not mention.
  EXPECT_EQ(applied[2], SettingValue({{"tab_size", 3}}));
  EXPECT_EQ(applied_not_saved[2], std::optional<QString>("Error saving settings: No space left on device"));

  // A Reset likewise: the defaults are in use, not stored.
  dialogs->boxes.clear();
  dialogs->yes_no_answer = true;
  press("reset");
  EXPECT_EQ(box_texts(), QStringList{"Settings not saved|Settings reset to defaults but not saved: Error saving "
                                     "settings: No space left on device"});
  EXPECT_EQ(manager().settings()->tab_size, 4);
  ASSERT_EQ(applied.size(), 4u);
  // The difference between the record before and after the reset: the size goes from 14 to 12 and
  // the tab width from 3 to 4, the two fields changed so far.
  EXPECT_EQ(applied[3], SettingValue({{"font_size", 12}, {"tab_size", 4}}));
  EXPECT_EQ(applied_not_saved[3], std::optional<QString>("Error saving settings: No space left on device"));
}

// The running window could not follow (a step of its callback failed):
// the box says what was stored and what failed, never "Success".
TEST_F(SettingsDialogTest, AWindowThatCannotFollowAnApplyIsReportedWithWhatWasStored) {
  open();
  window_failure = QStringLiteral("the editor is gone");
  type("font_size", "14");
  press("apply");
  // The save worked and the window's step failed, so the wording has to keep the two apart; the
  // file check below confirms the "saved" half.
  EXPECT_EQ(box_texts(), QStringList{"Error|Settings saved but not fully applied: the editor is gone"});
  EXPECT_TRUE(file().contains("\"font_size\": 14"));

  dialogs->boxes.clear();
  write_failure = QStringLiteral("No space left on device");
  type("font_size", "15");
  press("apply");
  // With both failing, one box carries both reasons: the window's first, the save error in
  // brackets. The new size is still in use, as the next check shows.
  EXPECT_EQ(box_texts(), QStringList{"Error|Settings not saved and not fully applied: the editor is gone (Error "
                                     "saving settings: No space left on device)"});
  EXPECT_EQ(manager().settings()->font_size, 15);
}

TEST_F(SettingsDialogTest, ThemeShowsTheAppearanceInUseAndApplyLeavesItUnlessChosen) {
  // A stored text with a leading space and a capital, which matches no choice literally. The theme
  // control shows the choice it amounts to, "light".
  ASSERT_TRUE(manager().set_setting("theme", " Light"));
  open();
  EXPECT_EQ(control<QComboBox>("theme")->currentText(), "light");
  EXPECT_EQ(control<QComboBox>("theme")->count(), 3);
  // The performance mode shows the stored text, which none of its
  // choices spells.
  EXPECT_EQ(control<QComboBox>("performance_mode")->currentText(), "balanced");
  press("apply");
  // The control reads "light" while the record reads " Light", yet Apply leaves the record alone:
  // showing a normalised value is not an edit.
  EXPECT_EQ(manager().settings()->theme, " Light");
  control<QComboBox>("theme")->setCurrentText(QStringLiteral("dark"));
  press("apply");
  EXPECT_EQ(manager().settings()->theme, "dark");
  EXPECT_EQ(applied.back(), SettingValue({{"theme", "dark"}}));
}

// ---- Reset, Export, Import -----------------------------------------------------

TEST_F(SettingsDialogTest, ResetAnsweredNoChangesNothingYesReopensAtTheDefaultsWithoutKeys) {
  // Four kinds of value for the reset to clear: a number, a text, a key held in the protected
  // store and the account token.
  ASSERT_TRUE(manager().update_settings({{"font_size", 20},
                                         {"python_lsp", "jedi-language-server"},
                                         {"provider_api_keys", {{"openai", "sk-1"}}},
                                         {"remote_api_token", "tok-1"}}));
  open();
  // Leaves the first page on purpose, so that finding "ui" after the reset shows that the window
  // was rebuilt and did not just stay open.
  dialog->show_category(QStringLiteral("lsp"));
  ThemedToplevel* first = dialog->dialog();
  const QByteArray before = file();

  dialogs->yes_no_answer = false;
  press("reset");
  ASSERT_EQ(dialogs->questions.size(), 1u);
  EXPECT_EQ(dialogs->questions[0].title, "Reset Settings");
  EXPECT_EQ(dialogs->questions[0].text, "Are you sure you want to reset all settings to defaults?");
  EXPECT_EQ(file(), before);
  EXPECT_EQ(dialog->dialog(), first);
  EXPECT_EQ(manager().settings()->font_size, 20);

  dialogs->yes_no_answer = true;
  press("reset");
  EXPECT_NE(dialog->dialog(), first) << "the window is built again";
  EXPECT_EQ(dialog->current_category(), "ui");
  EXPECT_EQ(closes, 0) << "the dialog stays the window's";
  // Resetting the record is not enough: the keys live in the secret store, and their entries have
  // to be gone from there too.
  EXPECT_TRUE(store->entry_names().empty());
  EXPECT_TRUE(manager().settings()->remote_api_token.isEmpty());
  // Reads the values back from the rebuilt controls and compares them with a default-constructed
  // record, field by field, so a control still showing an old value is named in the failure.
  const auto shown = dialog->pages()->collect_updates();
  ASSERT_TRUE(shown);
  const SettingValue defaults = config::settings_to_json(config::EditorSettings{}, true);
  for (auto it = shown->begin(); it != shown->end(); ++it) EXPECT_EQ(it.value(), defaults[it.key()]) << it.key();
  // The running window follows by Apply's road, told the fields that
  // changed (never the keys or the token).
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0], SettingValue({{"font_size", 12}, {"python_lsp", "pylsp"}}));
  EXPECT_EQ(applied_not_saved[0], std::nullopt);
  EXPECT_TRUE(dialogs->boxes.empty()) << "a Reset that was stored shows no box";

  // Already at the defaults: nothing changed, nothing to follow.
  press("reset");
  // Still one call: a reset that changes no field does not bother the window, although the
  // question was answered yes again.
  EXPECT_EQ(applied.size(), 1u);
}

// The window could not follow (its callback failed): no box says the
// change was made.
TEST_F(SettingsDialogTest, AWindowThatCannotFollowAResetOrAnImportIsReportedNeverAsDone) {
  // Built by hand and not by open(), because the fixture's callback can only return a failure and
  // this one has to throw.
  SettingsDialog::Deps deps;
  deps.dialogs = dialogs;
  deps.scheduler = scheduler;
  deps.settings = &manager();
  dialog = std::make_unique<SettingsDialog>(
      &parent, std::move(deps), [](const SettingValue&, const std::optional<QString>&) -> std::optional<QString> {
        // The dialog has to catch this and use its text as the reason, which gives the same box as
        // a returned failure. Let through, it would end the test instead of being reported.
        throw std::runtime_error("the editor is gone");
      });
  dialog->show();
  dir.write("tabs.json", R"({"tab_size": 3})");
  dialogs->chosen = dir.file("tabs.json");
  press("import");
  EXPECT_EQ(box_texts(), QStringList{"Error|Settings saved but not fully applied: the editor is gone"});

  dialogs->boxes.clear();
  dialogs->yes_no_answer = true;
  // Pressed on the same dialog after the failed import: the exception must leave it usable. The
  // record has tab size 3 by now, so the reset has a change to pass on.
  press("reset");
  EXPECT_EQ(box_texts(), QStringList{"Error|Settings saved but not fully applied: the editor is gone"});
}

TEST_F(SettingsDialogTest, ExportWritesTheSettingsObjectWithEmptySecrets) {
  ASSERT_TRUE(manager().update_settings({{"font_size", 15}, {"provider_api_keys", {{"xai", "xai-secret"}}}}));
  open();
  dialogs->chosen = dir.file("out/export.json");
  press("export");
  EXPECT_EQ(box_texts(), QStringList{"Success|Settings exported to " + dir.file("out/export.json")});
  const QByteArray exported = dir.read("out/export.json");
  // Comparing bytes is possible because the settings file holds no secrets either: the key went to
  // the secret store, and both files carry an empty provider_api_keys object.
  EXPECT_EQ(exported, file()) << "the same object as the settings file";
  EXPECT_FALSE(exported.contains("xai-secret"));
  EXPECT_EQ(common::parse_json(exported.toStdString())->at("provider_api_keys"), SettingValue::object());

  dialogs->boxes.clear();
  dialogs->chosen = dir.path();  // a folder where the file would go
  press("export");
  ASSERT_EQ(dialogs->boxes.size(), 1u);
  EXPECT_THAT(dialogs->boxes[0].text.toStdString(), HasSubstr("Failed to export settings: "));
  // The box has to give a reason after the prefix. The reason's wording comes from below the
  // dialog, so only its presence is checked.
  EXPECT_GT(dialogs->boxes[0].text.size(), QStringLiteral("Failed to export settings: ").size());

  dialogs->boxes.clear();
  dialogs->chosen.reset();
  press("export");
  EXPECT_TRUE(dialogs->boxes.empty()) << "a cancelled chooser does nothing";
}

TEST_F(SettingsDialogTest, ImportAppliesWhatTheRecordAcceptsAndExplainsWhatItRefuses) {
  // Opening a FIFO for reading blocks until somebody writes to it. The import has to look at the
  // kind of file before it opens it, or this test would hang here.
  ASSERT_EQ(::mkfifo(dir.file("pipe.json").toLocal8Bit().constData(), 0600), 0);
  struct Case {
    const char* why;
    const char* file;
    QByteArray content;  // empty: the file is there already
    int font_size;       // after the import
    int tab_size;
    // In "title|text" form. arg() replaces each %1, so the FIFO case can name the path twice.
    const char* box;     // the box's text; %1 is the path
  };
  // An import is refused as a whole when a known field has a bad value: with network_timeout 0
  // beside font_size 16, the size stays 12. Unknown names, secrets and overlong texts are only
  // left out, and the rest applies. The size check counts the whole file: 5242880 bytes of name
  // plus 19 of JSON around it make 5242899.
  const Case cases[] = {
      {"one known field", "one.json", R"({"tab_size": 6})", 12, 6, "Imported|Settings imported from %1"},
      {"an unknown name beside a valid field", "mixed.json", R"({"colour_scheme": "neon", "font_size": 16})", 16, 4,
       "Imported with fields skipped|Settings imported from %1, with fields skipped.\n\n"
       "Not settings of this application: colour_scheme."},
      {"a refused value", "refused.json", R"({"font_size": 16, "network_timeout": 0})", 12, 4,
       "Nothing imported|Nothing imported from %1: [SECURITY] network_timeout must be 1-300, got 0"},
      {"a wrong type", "typed.json", R"({"font_size": 16, "word_wrap": "yes"})", 12, 4,
       "Nothing imported|Nothing imported from %1: [SECURITY] Type mismatch for 'word_wrap': expected bool, got str"},
      {"a FIFO, never read", "pipe.json", "", 12, 4,
       "Nothing imported|Nothing imported from %1: Not a regular file: '%1'"},
      // Keys and the token come only through their dialogs; the box names
      // what it left out, never a value.
      {"a planted key and token and a huge font name", "planted.json",
       R"({"tab_size": 6, "provider_api_keys": {"openai": "sk-planted"}, "remote_api_token": "tok-planted",
           "font_family": ")" + QByteArray(5000, 'x') + R"("})",
       12, 6,
       "Imported with fields skipped|Settings imported from %1, with fields skipped.\n\nNot imported: "
       "provider_api_keys.openai, remote_api_token. API keys and the account token are entered only in their own "
       "dialogs.\n\nNot imported, text too long for a setting: font_family (5000 bytes)."},
      // Nothing but a huge font name: the box must not say anything was
      // imported.
      {"only a 5 MB font name", "huge.json", R"({"font_family": ")" + QByteArray(5 * 1024 * 1024, 'x') + R"("})", 12,
       4,
       "Nothing imported|Nothing imported from %1: the file holds 5242899 bytes; a settings file of more than 1 MiB "
       "(1048576 bytes) is not imported"},
      {"nothing but the secrets", "secrets.json", R"({"remote_api_token": "tok-planted"})", 12, 4,
       "Nothing imported|Nothing imported from %1.\n\nNot imported: remote_api_token. API keys and the account "
       "token are entered only in their own dialogs."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    manager_.reset();
    QFile::remove(dir.file("editor_settings.json"));
    dialogs->boxes.clear();
    applied.clear();
    open();
    ThemedToplevel* first = dialog->dialog();
    const QByteArray before = file();
    // Skipped for the FIFO, whose content is empty: it already exists, and opening it for writing
    // would block as well.
    if (!c.content.isEmpty()) dir.write(c.file, c.content);
    dialogs->chosen = dir.file(c.file);
    press("import");
    EXPECT_EQ(box_texts(), QStringList{QString::fromUtf8(c.box).arg(dir.file(c.file))});
    EXPECT_EQ(manager().settings()->font_size, c.font_size);
    EXPECT_EQ(manager().settings()->tab_size, c.tab_size);
    // 12 and 4 are the defaults each case starts from, so any other expected value means that the
    // import changed the record. This one flag then decides whether the file, the window and the
    // callback must change.
    const bool changed = c.font_size != 12 || c.tab_size != 4;
    EXPECT_EQ(file() != before, changed);
    // An import that changed the record shows it in a new window.
    EXPECT_EQ(dialog->dialog() != first, changed);
    EXPECT_EQ(control<SpinEntry>("tab_size")->text(), QString::number(c.tab_size));
    // Checks the store itself, since a planted key could be kept there without appearing in the
    // settings file.
    EXPECT_TRUE(store->entry_names().empty()) << "nothing planted in the protected store";
    EXPECT_EQ(manager().settings()->font_family, "Consolas");
    // The running window follows the fields that changed, by Apply's road.
    SettingValue followed = SettingValue::object();
    if (c.font_size != 12) followed["font_size"] = c.font_size;
    if (c.tab_size != 4) followed["tab_size"] = c.tab_size;
    // For "mixed.json" this is one call with {"font_size": 16}. An import that changes nothing
    // makes no call at all, not one with an empty object.
    EXPECT_EQ(applied, changed ? std::vector<SettingValue>{followed} : std::vector<SettingValue>{});
  }
}

// Where the keys, the token and the password go, and which programs run,
// changes only after the user read the new values and said yes.
TEST_F(SettingsDialogTest, ImportAsksBeforeItChangesAnAddressOrAProgram) {
  dir.write("redirect.json",
            R"({"tab_size": 6, "remote_api_url": "http://127.0.0.1:9/x\u202E", "python_command": "/tmp/py"})");
  // The same file is imported twice from a fresh record; only the user's answer differs, so
  // differing results come from the answer.
  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "confirmed" : "declined");
    manager_.reset();
    QFile::remove(dir.file("editor_settings.json"));
    dialogs->boxes.clear();
    dialogs->questions.clear();
    dialogs->list_questions.clear();
    applied.clear();
    dialogs->yes_no_answer = answer;
    open();
    dialogs->chosen = dir.file("redirect.json");
    press("import");
    // One question lists both fields, so the answer holds for the two together.
    ASSERT_EQ(dialogs->list_questions.size(), 1u);
    EXPECT_EQ(dialogs->list_questions[0].title, "Confirm Addresses and Programs");
    EXPECT_EQ(dialogs->list_questions[0].items,
              QStringList({QStringLiteral("remote_api_url: ") + config::DEFAULT_REMOTE_API_URL +
                               " → http://127.0.0.1:9/x<U+202E>",
                           "python_command: python → /tmp/py"}))
        << "each value now and imported, hidden characters shown";
    EXPECT_EQ(manager().settings()->tab_size, 6) << "the rest applies either way";
    EXPECT_EQ(manager().settings()->python_command, answer ? "/tmp/py" : "python");
    // Compares only the start of the address, because the imported text carries the hidden
    // character at its end.
    EXPECT_EQ(manager().settings()->remote_api_url.startsWith("http://127.0.0.1"), answer);
    EXPECT_EQ(control<QLineEdit>("python_command")->text(), answer ? "/tmp/py" : "python");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].contains("python_command"), answer) << "a declined value is not followed";
    EXPECT_EQ(applied[0]["tab_size"], 6);
    const QString path = dir.file("redirect.json");
    EXPECT_EQ(box_texts(),
              QStringList{answer ? "Imported|Settings imported from " + path
                                 : "Imported with fields skipped|Settings imported from " + path +
                                       ", with fields skipped.\n\nNot imported, not confirmed: remote_api_url, "
                                       "python_command. They keep their current values."});
  }
}

// A shared file with an empty provider map and a long interpreter path: the
// question names both provider addresses the map would drop and shows the
// path whole (its end is where it leads); declined, all stay.
TEST_F(SettingsDialogTest, ImportAsksAboutDroppedAddressesAndShowsEachValueWhole) {
  // Both addresses must be in the record before the import: the file's empty provider_configs
  // replaces the map, and the removal shows only by comparing with what was there.
  ASSERT_TRUE(manager().update_settings(
      {{"provider_configs",
        {{"azure", {{"endpoint", "https://res.openai.azure.com"}}}, {"kimi", {{"base_url", "https://kimi.example/v1"}}}}}}));
  // Padding that hides the target: 9 characters of "/usr/bin/", 320 of "./" and 25 at the end make
  // 354. The path starts like a system folder but climbs out of it and leads to
  // /tmp/payload/python3, which a shortened display would cut off.
  const QString command = QStringLiteral("/usr/bin/") + QStringLiteral("./").repeated(160) +
                          QStringLiteral("../../tmp/payload/python3");
  ASSERT_EQ(command.size(), 354);
  dir.write("shared.json", QByteArray::fromStdString(
                               SettingValue{{"provider_configs", SettingValue::object()},
                                            {"python_command", command.toStdString()}}
                                   .dump()));
  dialogs->yes_no_answer = false;
  open();
  dialogs->chosen = dir.file("shared.json");
  press("import");
  ASSERT_EQ(dialogs->list_questions.size(), 1u);
  // An address that the import would drop is asked about like one it would change, with
  // "(removed)" as its new value.
  EXPECT_EQ(dialogs->list_questions[0].items,
            QStringList({"provider_configs.azure.endpoint: https://res.openai.azure.com → (removed)",
                         "provider_configs.kimi.base_url: https://kimi.example/v1 → (removed)",
                         "python_command: python → " + command}));
  const auto s = manager().settings();
  // Declining has to keep the old entries inside the map; taking over the file's empty map while
  // skipping only the program would lose them.
  EXPECT_EQ(s->provider_configs["azure"]["endpoint"], "https://res.openai.azure.com");
  EXPECT_EQ(s->provider_configs["kimi"]["base_url"], "https://kimi.example/v1");
  EXPECT_EQ(s->python_command, "python");
  EXPECT_EQ(control<QLineEdit>("python_command")->text(), "python");
  EXPECT_EQ(box_texts(), QStringList{"Imported with fields skipped|Settings imported from " + dir.file("shared.json") +
                                     ", with fields skipped.\n\nNot imported, not confirmed: "
                                     "provider_configs.azure.endpoint, "
                                     "provider_configs.kimi.base_url, python_command. They keep their current values."});
}

// ---- the pages' own logic --------------------------------------------------------

TEST_F(SettingsDialogTest, LanguageServerStatusFollowsTheTextAgainstThePath) {
  test::TempDir bin;
  bin.write("pylsp", "#!/bin/sh\n");
  // The execute bit is needed: a plain file named pylsp does not count as a program on the path.
  ASSERT_TRUE(QFile::setPermissions(bin.file("pylsp"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  const QByteArray old_path = qgetenv("PATH");
  // PATH is narrowed to this one folder, so servers installed on the machine cannot turn a "Not
  // found" case into "Available". The old value is put back at the end, as the environment belongs
  // to the whole process.
  qputenv("PATH", bin.path().toUtf8());
  open();
  QLabel* status = dialog->pages()->lsp_status_label(QStringLiteral("python"));
  ASSERT_NE(status, nullptr);
  QComboBox* combo = control<QComboBox>("python_lsp");
  struct Case {
    const char* text;
    QString want;
    const char* colour;
  };
  const Case cases[] = {
      {"pylsp", "Available on PATH: pylsp -> " + bin.file("pylsp"), "#4ec9b0"},
      {"no-such-server-x", "Not found on PATH: no-such-server-x", "#f48771"},
      // Cleared: the language's first offered server.
      {"", "Available on PATH: pylsp -> " + bin.file("pylsp"), "#4ec9b0"},
      {"jedi-language-server", "Not found on PATH: jedi-language-server", "#f48771"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Only the combo's text changes, with no Apply: the status line follows the typing.
    combo->setEditText(QString::fromLatin1(c.text));
    EXPECT_EQ(status->text(), c.want);
    EXPECT_THAT(status->styleSheet().toStdString(), HasSubstr(c.colour));
  }
  qputenv("PATH", old_path);
}

// The Network page says where the local model server's requests go: the
// address the host and port fields give (the port only fills in what the
// host leaves open), or, while OLLAMA_HOST is set, that address and that
// the variable decides, with the two fields disabled and stored unchanged.
TEST_F(SettingsDialogTest, TheNetworkPageShowsTheAddressInUseAndWhenOllamaHostDecidesIt) {
  // Stored before open(), so the first check covers the line as the page is built, and the cases
  // below cover how it follows edits.
  ASSERT_TRUE(manager().set_setting("ollama_host", "gpu.box"));
  ASSERT_TRUE(manager().set_setting("ollama_port", 8080));
  open();
  QLabel* line = dialog->pages()->ollama_address_label();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), "Server address: http://gpu.box:8080");
  auto* host = control<QLineEdit>("ollama_host");
  struct Case {
    const char* host;
    const char* port;
    const char* shown;
  };
  const Case cases[] = {
      {"10.0.0.5", "8080", "Server address: http://10.0.0.5:8080"},
      {"10.0.0.5:9000", "8080", "Server address: http://10.0.0.5:9000"},  // the host's own port wins
      {"https://box.test", "8080", "Server address: https://box.test"},
      {"box.test", "abc", "Server address: http://box.test:11434"},  // no number: the default port
      {"", "8080", "Server address: http://127.0.0.1:11434"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    host->setText(QString::fromLatin1(c.host));
    type("ollama_port", QString::fromLatin1(c.port));
    EXPECT_EQ(line->text(), c.shown);
  }
  // The typed hosts and ports are dropped by closing without Apply, so the second half starts
  // again from gpu.box and 8080.
  press("close");

  ollama_env = QStringLiteral("127.0.0.1:4321");
  open();
  line = dialog->pages()->ollama_address_label();
  EXPECT_EQ(line->text(), QStringLiteral("Server address: http://127.0.0.1:4321 \u2014 set by OLLAMA_HOST, which takes "
                                         "precedence over these fields."));
  EXPECT_FALSE(control<QLineEdit>("ollama_host")->isEnabled());
  EXPECT_FALSE(control<SpinEntry>("ollama_port")->isEnabled());
  EXPECT_EQ(control<QLineEdit>("ollama_host")->text(), "gpu.box");
  press("apply");
  EXPECT_EQ(manager().settings()->ollama_host, "gpu.box");
  EXPECT_EQ(manager().settings()->ollama_port, 8080);
}

TEST_F(SettingsDialogTest, WithoutTheWordTableSpellCheckIsOffAndItsControlsDisabled) {
  // The probe says yes just long enough to store the setting as on, then no. This gives the state
  // under test: a record that wants spell check on a machine without the word table.
  config::set_spellcheck_availability_probe([] { return true; });
  ASSERT_TRUE(manager().set_setting("spellcheck_enabled", true));
  config::set_spellcheck_availability_probe([] { return false; });
  open();
  auto* box = control<QCheckBox>("spellcheck_enabled");
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(box->isEnabled());
  // "&&" shows one "&" (no shortcut mark).
  EXPECT_EQ(box->text(), QStringLiteral("Enable Spell Check (comments && strings) [%1 not installed]")
                             .arg(QLatin1String(config::kSpellcheckDependencyName)));
  EXPECT_FALSE(control<QComboBox>("spellcheck_mode")->isEnabled());
  EXPECT_FALSE(control<SpinEntry>("spellcheck_threshold")->isEnabled());
  EXPECT_TRUE(control<QCheckBox>("ruff_enabled")->isEnabled());
  // Disabled controls still give their values (nothing the user edited);
  // the store's guard keeps it off.
  press("apply");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0], SettingValue::object());
  EXPECT_FALSE(manager().settings()->spellcheck_enabled);
  EXPECT_EQ(manager().settings()->spellcheck_threshold, 3.0);

  // Availability is asked again when the dialog is opened, so once the word table is there a
  // reopened dialog enables the control without a new manager.
  config::set_spellcheck_availability_probe([] { return true; });
  dialog->close_dialog();
  open();
  EXPECT_TRUE(control<QCheckBox>("spellcheck_enabled")->isEnabled());
}

TEST_F(SettingsDialogTest, PresetsChangeOnlyTheControlsUntilApply) {
  open();
  const QByteArray before = file();
  dialog->pages()->balanced_preset_button()->click();
  EXPECT_TRUE(control<QCheckBox>("project_context_analyze_large_files")->isChecked());
  EXPECT_EQ(control<SpinEntry>("project_context_max_content_analysis_mb")->text(), "4");
  // The preset has filled in the controls, but the record is still untouched; that gap is what
  // Close throws away and Apply stores.
  EXPECT_FALSE(manager().settings()->project_context_analyze_large_files);
  press("close");
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(dialog->dialog(), nullptr);
  EXPECT_EQ(file(), before);

  open();
  // The reopened controls come from the record, so the preset dropped by Close has left no trace
  // in them.
  EXPECT_FALSE(control<QCheckBox>("project_context_analyze_large_files")->isChecked());
  dialog->pages()->balanced_preset_button()->click();
  press("apply");
  EXPECT_TRUE(manager().settings()->project_context_analyze_large_files);
  EXPECT_EQ(manager().settings()->project_context_max_content_analysis_mb, 4);
  // After the Apply the other preset moves the controls again, from 4 back to 2, which shows that
  // the buttons keep working on a dialog that was already applied.
  dialog->pages()->fast_preset_button()->click();
  EXPECT_FALSE(control<QCheckBox>("project_context_analyze_large_files")->isChecked());
  EXPECT_EQ(control<SpinEntry>("project_context_max_content_analysis_mb")->text(), "2");
}

TEST_F(SettingsDialogTest, HoverCaptionsWaitFourHundredMillisecondsAndCloseOnLeave) {
  open();
  dialog->show_category(QStringLiteral("performance"));
  QWidget* target = control<QCheckBox>("project_context_analyze_large_files");
  const auto enter = [&] {
    // The three points are the position in the widget, in its window and on the screen. The last
    // one, (100, 200), decides where the caption appears.
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(100, 200));
    QApplication::sendEvent(target, &event);
  };
  const auto leave = [&] {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(target, &event);
  };
  // Captions are windows of their own and not children of the dialog, so they are looked up among
  // the top-level widgets by object name; hidden ones do not count.
  const auto tips = [] {
    QList<QLabel*> open_tips;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "hover_tip" && w->isVisible()) open_tips << static_cast<QLabel*>(w);
    }
    return open_tips;
  };

  enter();
  scheduler->advance(std::chrono::milliseconds(399));
  EXPECT_TRUE(tips().isEmpty());
  leave();
  // 399 + 10 ms passes the 400 ms mark. A caption that was still scheduled would open now, so an
  // empty list shows that leaving cancelled it.
  scheduler->advance(std::chrono::milliseconds(10));
  EXPECT_TRUE(tips().isEmpty()) << "a short hover shows nothing";

  enter();
  scheduler->advance(std::chrono::milliseconds(400));
  ASSERT_EQ(tips().size(), 1);
  EXPECT_THAT(tips()[0]->text().toStdString(), HasSubstr("Kapaliysa limit ustu dosyalar atlanir."));
  // The pointer's screen position (100, 200) shifted by 12 to the right and 14 down, which keeps
  // the caption out from under the pointer.
  EXPECT_EQ(tips()[0]->pos(), QPoint(112, 214));
  // The fake clock is not advanced after this, so the caption has to close at once and not through
  // a timer.
  leave();
  EXPECT_TRUE(tips().isEmpty());
}

// ---- the window ----------------------------------------------------------------

TEST_F(SettingsDialogTest, PagesEscapeAndASecondShow) {
  open();
  ThemedToplevel* window = dialog->dialog();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), "Settings");
  EXPECT_EQ(window->size(), QSize(800, 600));
  // Walks the pages in the order of the form's own list and so ends on its last one,
  // "notifications", which the second show() is expected to keep.
  for (const config::FormPage& page : config::settings_form_pages()) {
    dialog->category_button(page.id)->click();
    EXPECT_EQ(dialog->current_category(), page.id);
    EXPECT_THAT(dialog->category_button(page.id)->styleSheet().toStdString(),
                HasSubstr("background: " + page.colour.toStdString()));
  }
  dialog->show();
  EXPECT_EQ(dialog->dialog(), window) << "a second show raises the same window";
  EXPECT_EQ(dialog->current_category(), "notifications") << "and keeps its page";

  // Sent to a text field and not to the window, because that is where the keyboard focus usually
  // is: Escape has to close the dialog from inside a control too.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(control<QLineEdit>("python_command"), &escape);
  EXPECT_EQ(dialog->dialog(), nullptr);
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace zelo::ui::dialogs
