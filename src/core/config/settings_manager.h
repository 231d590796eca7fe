#pragma once
// The settings manager: owns the one live settings record and its file
// editor_settings.json.
//
// The live record is immutable once published: every change builds a new
// record and swaps it in under a short lock, so a reader always gets a whole
// record (old or new). Changes (set, update, reset, import, load, the provider
// and model edits) are serialised by the writer lock and each one rewrites
// the whole file atomically. The two secret fields (provider API keys, the
// account token) are never written to the file: the protected store mirrors
// them on every save.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/common/clock.h"
#include "core/common/held_secrets.h"
#include "core/common/owned_thread.h"
#include "core/common/result.h"
#include "core/common/unreadable_file.h"
#include "core/config/console_notice.h"
#include "core/config/editor_settings.h"
#include "core/config/performance_mode.h"
#include "core/config/runtime_provider_keys.h"
#include "core/config/secret_store.h"
#include "core/config/settings_access.h"
#include "core/services/slot_key.h"

namespace zelo::config {

// Applies an adaptive performance mode to the adaptive configuration. Must
// not change settings itself.
using PerformanceModeApplier = std::function<void(PerformanceMode mode)>;
// Replaces a file's content; the default is the atomic replace.
using SettingsFileWriter = std::function<common::Result<void>(const QString &path, const QByteArray &data)>;

// The packages named by the spell-check guard notice and the settings
// dialog: the Turkish and English Hunspell dictionaries.
inline constexpr const char *kSpellcheckDependencyName = "hunspell-tr, hunspell-en-us";

// A value of an imported file that decides where keys, the account token
// or the password are sent, or which program runs: applied only when the
// user confirms it.
struct HeldImportValue {
  // "remote_api_url", or "provider_configs.<provider>.<member>".
  QString name;
  // The new value; null when the import removes a provider's member (also
  // of a provider the imported map does not name, as the map replaces the
  // whole field).
  SettingValue value;
  // The value in use now; null when there is none.
  SettingValue current;
  // The settings field, and for a provider's address its provider and member.
  std::string field;
  std::string provider;
  std::string member;
};

// Asked once per import with the held values, in file order; true applies
// them all, false leaves them all out. Runs on the importing thread with no
// lock of the manager held.
using ImportConfirmation = std::function<bool(const std::vector<HeldImportValue> &held)>;

// What an import applied, and what it left out, by field (nested members as
// "field.member").
struct SettingsImportReport {
  // Fields applied (a held one only once confirmed).
  QStringList applied;
  // Secret fields the file carried with a value: provider keys and the
  // account token enter only through their own dialogs, never by import.
  QStringList skipped_secrets;
  // Fields holding a text longer than the import accepts, each with its
  // size ("font_family (5242880 bytes)").
  QStringList refused_texts;
  // Fields holding a map or list of more entries than the import accepts,
  // each with its count ("provider_models (6000 entries)").
  QStringList refused_entries;
  // Names of the file that are no setting.
  QStringList unknown;
  // The address and program values the user was asked about.
  std::vector<HeldImportValue> held;
  // Names of the held values left out: not confirmed, or (with the reason
  // in held_refusal) refused by the settings' checks.
  QStringList declined;
  QString held_refusal;

  // Whether the file had anything that was not applied.
  bool skipped_any() const;
};

// The largest settings file an import reads (1 MiB).
inline constexpr qint64 kImportFileLimit = 1024 * 1024;
// The most entries a map or list of an imported value may have, at any depth.
inline constexpr qsizetype kImportEntryLimit = 1000;

// The longest text (UTF-8 bytes) an import accepts anywhere in a value;
// command and path fields accept kImportPathTextLimit.
inline constexpr qsizetype kImportTextLimit = 4096;
inline constexpr qsizetype kImportPathTextLimit = 32767;

// What a removal of stored keys (and the account token) came to, by
// provider id ("remote_api_token" for the token), each with the store's
// reason. "Done" only when the store confirmed every removal.
struct SecretRemovalReport {
  // Entries the store refused to remove: it still holds them.
  std::map<QString, QString> refused;
  // Keys the app uses, holds in the store or was saving, whose removal the
  // store has not answered yet (kSecretStoreNotAnsweredYet, or
  // kSecretStoreWaitsForUnlock); its late answer takes them out.
  std::map<QString, QString> waiting;
  // The same for entries of providers the app knows no key of; the reason,
  // empty when there are none.
  QString others_waiting;

  bool done() const { return refused.empty() && waiting.empty() && others_waiting.isEmpty(); }
};

struct SettingsManagerOptions {
  // Path of editor_settings.json.
  QString settings_file;
  // The protected store; null gives an in-memory store.
  std::shared_ptr<SecretStore> secret_store;
  // Where console notices go; null prints to standard output.
  NoticeSink notice;
  // Monotonic time of the telemetry throttle; null is the system clock.
  const common::Clock *clock = nullptr;
  // Null writes atomically (temporary file, flush, rename).
  SettingsFileWriter file_writer;
  // Null until the adaptive configuration registers one.
  PerformanceModeApplier performance_mode_applier;
};

class SettingsManager final : public SettingsSource {
 public:
  // Builds the record from defaults with the secret fields read from the
  // store, loads the file (creating it when missing) and syncs the mode.
  explicit SettingsManager(SettingsManagerOptions options);

  const QString settings_file;

  // The live record. A later change replaces it: fetch it again rather than
  // keeping it.
  std::shared_ptr<const EditorSettings> settings() const;

  // Applies performance_mode to the adaptive configuration and writes the
  // telemetry line when due. Never fails.
  void _sync_adaptive_mode();
  // Reads the file into the live record. A missing file is created with the
  // defaults. A file that cannot be read as a JSON object (unreadable, a
  // byte-order mark, bad or too deeply nested JSON) or whose number does
  // not fit its field gives the load-error notice and leaves the record as
  // it was (plus the values applied before a number failed); one that fails
  // validation gives the defaults. Such a file is set aside
  // ("editor_settings.json.unreadable-<time>", see unreadable_file()) before
  // any save could write over it, and so is a folder or FIFO at the path.
  // Keys and the token found in the file always move into the
  // protected store, also when another value of the file is invalid. Parse
  // errors name a position only, never the text.
  std::shared_ptr<const EditorSettings> load_settings();
  // The settings file the load could not use and set aside (or could not
  // move: every save is then refused until it is gone), with the text the
  // window shows; nothing when the load used the file.
  std::optional<common::UnreadableFile> unreadable_file() const;
  std::optional<QString> unreadable_file_notice() const;
  // The live record with `updates` (an object of field -> value) applied,
  // validated and passed through the runtime feature guard. Throws
  // SettingsValidationError (also for a value of the wrong type).
  EditorSettings _build_validated_settings(const SettingValue &updates) const;
  // Turns spell checking off when its word table is missing; true when it
  // changed the record.
  bool _apply_runtime_feature_guards(EditorSettings &settings) const;
  // Raises legacy low capacity values when per-model limits show a modern
  // model; true when it changed the record.
  static bool _migrate_legacy_capacity_settings(EditorSettings &settings);
  // Writes the whole record; false after the save-error notice.
  bool save_settings();

  // The field's value (maps as they are) or `default_value` without such a
  // field.
  SettingValue get_setting(const std::string &key, const SettingValue &default_value = nullptr) const;
  // Changes one field, saves and syncs the mode. Unknown key: notice and
  // false. A key or the token that the protected store refused to store:
  // false, and the record and the store as they were (nothing
  // half-stored); one it refused to remove: false, and gone from the record
  // all the same. Throws SettingsValidationError; record and file then stay
  // as they were.
  bool set_setting(const std::string &key, const SettingValue &value);
  // Applies several fields at once (one validation, one save, one sync);
  // unknown keys are reported and dropped. The reason when the values were
  // refused (a range or a type: the record and the file stay as they were)
  // or when the file could not be written (the new record is live anyway,
  // as after any change).
  common::Result<void> update_settings(const SettingValue &updates);
  // Every field back to its default (the stored keys and token go with
  // them); the reason when the file could not be written.
  common::Result<void> reset_to_defaults();
  // Removes every provider key from the protected store (Clear APIs): the
  // entries its index lists, those of the known providers, those the
  // record, the mirror or an unanswered write names, and the index. A
  // removal is asked of the store also for an entry the app never saw, and
  // it wins over a write still awaited: the write's late answer is
  // followed by the removal and never brings the key back. Keys the store
  // confirmed gone are emptied in the live record; one it refused or has
  // not answered stays the key in use until it is gone. Saves.
  SecretRemovalReport remove_provider_api_keys();
  // The same, and the account token (Clear All Data, before the reset).
  SecretRemovalReport remove_stored_secrets();
  // Writes the record as the settings file holds it (keys and token empty)
  // to `file_path`; the reason when it could not be written.
  common::Result<void> export_settings(const QString &file_path);
  // Applies the JSON object of `file_path` as update_settings does, except
  // that it never sets a secret field (provider keys, the account token:
  // the stored ones stay), leaves out any field holding a text over its
  // limit (kImportTextLimit, kImportPathTextLimit) or a map or list of more
  // than kImportEntryLimit entries, and holds back the values that decide
  // where keys, the token or the password go (remote_api_url, the local
  // model server's host and port, a provider's endpoint or base URL) or
  // which programs run (python_command, node_command, the language-server
  // commands) when they would change, a provider's address the imported
  // provider_configs would drop (also of a provider it does not name)
  // included: those are applied, after the others,
  // only when `confirm` says yes (no `confirm`: never). The report names
  // everything left out. The reason when the file is larger than
  // kImportFileLimit or not a readable JSON object, or when the other values
  // were refused (nothing is applied then).
  common::Result<SettingsImportReport> import_settings(const QString &file_path,
                                                       const ImportConfirmation &confirm = nullptr);
  // All fields as an object in field order (secrets included).
  SettingValue get_all_settings() const;
  QString get_settings_summary() const;

  // Copy-and-swap edit of the live record (no validation), then a save.
  // Used by the provider and model operations; returns the save's result.
  bool edit_record(const std::function<void(EditorSettings &)> &edit);
  // Makes `key` the saved key of the provider id `provider` (an empty key
  // removes it, as remove_provider_api_keys() does for one provider). A
  // success only when the protected store confirmed the entry and its
  // provider index; otherwise the store's reason, and the record and the
  // store are as they were before (nothing half-stored). A store that has
  // not answered yet gives kSecretStoreNotAnsweredYet; its later answer is
  // taken in by settle_late_secret_answers().
  common::Result<void> set_provider_api_key(const QString &provider, const QString &key);
  // Takes the protected store's late answers (a write or removal it had not
  // answered when the caller stopped waiting) into the live record, the
  // mirror and the key index: a key the store now holds is one the app
  // uses and Clear APIs removes; one it removed is gone. Only the last
  // request of an entry counts. Costs nothing while no answer is awaited;
  // the key readers and the key writers call it.
  void settle_late_secret_answers();
  // Whether keys in the protected store outlive this run (false when no
  // system store answered and they are kept in memory).
  bool secret_store_persistent() const;

  RuntimeProviderKeys &runtime_provider_keys() { return _runtime_provider_keys; }

  // Registers the adaptive configuration's applier and syncs at once.
  void set_performance_mode_applier(PerformanceModeApplier applier);
  std::optional<PerformanceMode> adaptive_last_applied_mode() const;

  // SettingsSource
  std::optional<SettingValue> get(const std::string &key) const override;
  SettingValue get_all() const override;
  bool set(const std::string &key, const SettingValue &value) override;

 private:
  // What the load repaired in the record read from the file.
  struct LoadRepairs {
    bool migrated = false;  // legacy capacity values raised
    bool guarded = false;   // a feature without its support switched off
  };

  // What the mirror does with an entry whose write or removal the store
  // has not answered yet. `keep` (every save) leaves it alone: the record
  // still holds what the store holds until the answer comes, and the
  // answer settles it. `replace` (an explicit change of a key or the token,
  // a reset) asks for what the record holds when that differs: a key the
  // record no longer has is removed behind its awaited write.
  enum class AwaitedRequests { replace, keep };
  void _notice(const QString &text) const;
  void _publish(std::shared_ptr<const EditorSettings> record);
  bool _save_locked();
  // The save's failure carries the reason (its notice is printed too).
  // `awaited`: what the store mirror does with requests it has not
  // answered yet (an explicit change of the secrets replaces them).
  common::Result<void> _save_checked_locked(AwaitedRequests awaited = AwaitedRequests::keep);
  void _read_secrets_from_store(EditorSettings &record);
  // What the store refused while the keys were mirrored: the reason per
  // provider id, and the index's.
  struct KeyMirrorRefusals {
    std::map<QString, QString> providers;
    QString index;
  };
  // Brings the protected store in line with the record's keys and token.
  void _mirror_secrets_locked(const EditorSettings &record, AwaitedRequests awaited = AwaitedRequests::keep);
  KeyMirrorRefusals _mirror_provider_keys_locked(const EditorSettings &record, AwaitedRequests awaited);
  void _mirror_token_locked(const EditorSettings &record, AwaitedRequests awaited);
  // Removes the provider's entry, noting an unanswered removal; the
  // store's answer.
  // `prompt`: whether the store may ask its user (SecretStore::remove_without_prompt).
  common::Result<void> _remove_provider_entry_locked(const QString &provider, bool prompt = true);
  // Writes the key index again when the providers with an entry changed
  // (or an earlier write of it failed); the store's reason when it refused.
  QString _sync_key_index_locked(const std::set<QString> &old_ids);
  // Every provider that may have an entry in the store.
  std::set<QString> _providers_with_entries_locked();
  // Removes the entries of `providers` (and the token), then the live
  // record's keys (emptied, or dropped from the map) and token the store
  // confirmed gone.
  SecretRemovalReport _remove_stored_locked(const std::set<QString> &providers, bool token, bool drop_from_record);
  // Remembers a write (`written`) or removal of `entry` the store has not
  // answered yet, and forgets it once another request was answered.
  void _note_store_answer_locked(const QString &entry, const std::optional<QString> &written,
                                 const common::Result<void> &answer);
  void _settle_late_answers_locked();
  // Whether the store holds exactly what the record gives the secret
  // `field`: the token, or the provider keys with their index.
  bool _secret_mirrored_locked(std::string_view field, const EditorSettings &record) const;
  // Whether the record holds a key or token the store does not have.
  bool _holds_unstored_secret_locked(const EditorSettings &record) const;
  common::Result<void> _apply_updates_locked(const SettingValue &updates);

  // The steps of load_settings, in order.
  void _create_default_file_locked();
  // Takes the keys and the token the file holds into `record`; true when it
  // held any (the file then needs rewriting without them).
  static bool _take_secrets_from_file(const SettingValue &document, EditorSettings &record);
  // Applies the file's other members, converted to their fields' types; a
  // member of another type gets the type-mismatch notice. The reason when a
  // number does not fit its field (the members before it stay applied).
  common::Result<void> _apply_file_fields(const SettingValue &document, EditorSettings &record) const;
  LoadRepairs _repair_loaded(EditorSettings &record) const;
  // The refusal (after the validation notice) when the record fails
  // validation; it is then the defaults with the secrets kept.
  std::optional<QString> _validate_loaded(EditorSettings &record) const;
  void _persist_loaded_locked(const EditorSettings &record, bool valid, LoadRepairs repairs, bool secret_from_file);
  // Publishes what a failed load applied, as far as it is a valid record,
  // and moves the file's secrets into the store.
  void _keep_partial_load_locked(const EditorSettings &record, bool secret_from_file);
  void _report_load_error(const QString &reason) const;
  // Sets whatever is at the settings file's place aside as unreadable for
  // `reason` (a file, a link, a folder, a FIFO).
  void _set_aside_locked(const QString &reason);
  // The same for a file that parsed as `document` (loaded as `record`); keys
  // or the token it held that the store took are written out of the copy
  // kept aside, one the store refused stays in it.
  void _set_aside_loaded_locked(const QString &reason, const SettingValue &document, bool secret_in_file,
                                const EditorSettings &record);
  // The fields of an imported document sorted into what applies at once
  // and what waits for the confirmation.
  struct ImportPlan {
    SettingValue updates = SettingValue::object();
    std::vector<HeldImportValue> held;
  };
  ImportPlan _plan_import(const SettingValue &document, SettingsImportReport &report) const;
  common::Result<void> _apply_held_import(const std::vector<HeldImportValue> &held);

  SettingsManagerOptions _options;
  std::shared_ptr<SecretStore> _secret_store;
  const common::Clock *_clock;

  mutable std::mutex _record_mutex;  // guards _settings (the pointer swap only)
  std::shared_ptr<const EditorSettings> _settings;

  mutable std::mutex _write_mutex;  // serialises changes, saves and the store mirror
  std::map<QString, QString> _mirrored_provider_keys;
  QString _mirrored_token;
  bool _key_index_dirty = false;
  // Entry -> the value of a write (nothing: a removal) the store has not
  // answered yet; the flag lets readers skip the lock while none is.
  std::map<QString, std::optional<QString>> _awaited_store_answers;
  std::atomic<bool> _store_answers_awaited{false};
  // The settings file the load set aside (guarded by _write_mutex).
  std::optional<common::UnreadableFile> _unreadable;
  QString _unreadable_used_instead;

  mutable std::mutex _sync_mutex;  // guards the mode-sync state and the applier
  PerformanceModeApplier _performance_mode_applier;
  std::optional<PerformanceMode> _adaptive_last_applied_mode;
  std::optional<QString> _adaptive_last_telemetry_signature;
  std::optional<std::chrono::steady_clock::time_point> _adaptive_last_telemetry_ts;

  RuntimeProviderKeys _runtime_provider_keys;
  // The record's keys, token and address passwords, masked in every answer.
  common::HeldSecretShare _held;
  // While the store owes answers: takes each one in as it comes (a removal
  // done once the keyring was unlocked), so the record, the mirror and the
  // key index follow it without waiting for a reader. Declared last: it
  // stops first.
  void _watch_late_answers_locked();
  bool _late_answer_watch_active = false;  // guarded by _write_mutex
  common::OwnedThread _late_answer_watch;
};

// The slot of the process-wide settings manager in the application services.
extern const services::SlotKey<SettingsManager> kSettingsManagerSlot;

// The process-wide manager: created on first use for
// <application folder>/editor_settings.json with the protected store, and
// installed as the settings source of get_setting / set_setting.
SettingsManager &get_settings_manager();

// Registers a record of defaults, never saved, as the source that answers
// get_setting when no manager is installed.
void install_default_settings_fallback();

// Thin forwards to the process-wide manager.
bool save_settings();
void sync_adaptive_config();
SettingValue get_all_settings();
// Registers the adaptive configuration's applier on the process-wide manager.
void set_performance_mode_applier(PerformanceModeApplier applier);

}  // namespace zelo::config
