#include "core/config/settings_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <set>

#include "core/common/masked_cut.h"
#include "core/common/atomic_file.h"
#include "core/common/json_io.h"
#include "core/common/numeric.h"
#include "core/common/text_utils.h"
#include "core/config/adaptive_access.h"
#include "core/config/app_paths.h"
#include "core/config/default_settings_source.h"
#include "core/config/in_memory_secret_store.h"
#include "core/config/spellcheck_availability.h"
#include "core/logging/log.h"
#include "core/logging/qstring_format.h"
#include "core/services/app_services.h"

namespace zelo::config {
namespace {

// Entry names in the protected store. The index lists the provider ids that
// have a key entry, so that the keys can be read back at start and stale
// entries removed.
const QString kTokenEntry = QStringLiteral("remote_api_token");
const QString kProviderIndexEntry = QStringLiteral("provider_api_keys");
const QString kProviderEntryPrefix = QStringLiteral("provider_api_key:");

constexpr auto kTelemetryInterval = std::chrono::seconds(30);

std::shared_ptr<spdlog::logger> settings_log() {
  static const auto logger = logging::get_logger("core.settings");
  return logger;
}

QString provider_entry(const QString &provider) { return kProviderEntryPrefix + provider; }

// Providers whose entries are looked for even when the index does not list
// them: a key the keyring stored after the app stopped waiting for it is
// read back at the next start, and Clear All Data removes it.
const char *const kKnownProviders[] = {"anthropic", "openai", "deepseek", "kimi",  "google",
                                       "gemini",    "xai",    "openrouter", "azure", "ollama"};

// The non-empty text keys of a provider_api_keys map.
std::map<QString, QString> stored_provider_keys(const SettingMap &keys) {
  std::map<QString, QString> out;
  if (!keys.is_object()) return out;
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (it.value().is_string() && !it.value().get<std::string>().empty()) {
      out[QString::fromStdString(it.key())] = QString::fromStdString(it.value().get<std::string>());
    }
  }
  return out;
}

std::set<QString> mirrored_ids(const std::map<QString, QString> &mirrored) {
  std::set<QString> ids;
  for (const auto &kv : mirrored) ids.insert(kv.first);
  return ids;
}

bool is_empty_secret(const SettingValue &v) {
  if (v.is_string()) return v.get<std::string>().empty();
  if (v.is_object()) return v.empty();
  return false;
}

QString py_bool(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

// A field or member name as an import report shows it: a name the file made
// long is cut.
QString import_report_name(const std::string &name) {
  constexpr qsizetype kShown = 64;
  const QString text = QString::fromStdString(name);
  return common::masked_truncate(text, kShown, QStringLiteral("…"));
}

// Fields that hold a command or a path, which may be longer than other texts.
bool is_command_path_field(std::string_view name) {
  return name == "python_command" || name == "node_command" || name == "python_lsp" || name == "javascript_lsp";
}

// Fields whose value decides where provider keys, the account token or the
// password are sent, or which program the application runs: an imported
// file changes them only when the user confirms.
bool is_guarded_import_field(std::string_view name) {
  return name == "remote_api_url" || name == "ollama_host" || name == "ollama_port" || is_command_path_field(name);
}

// Members of a provider's record that hold an address its requests go to
// (the Azure endpoint, the Kimi base URL, any other URL or host).
bool is_address_member(const std::string &member) {
  const QString name = QString::fromStdString(member).toLower();
  return name.contains(QLatin1String("url")) || name.contains(QLatin1String("endpoint")) ||
         name.contains(QLatin1String("host"));
}

// The imported provider_configs as it applies before the user is asked. It
// replaces the whole map, so an address member it would change or drop
// (also one of a provider it does not name, or names with no record) keeps
// its current value meanwhile and goes into `held`.
SettingValue hold_provider_addresses(const SettingValue &imported, const SettingValue &now_configs,
                                     std::vector<HeldImportValue> &held) {
  const std::string field = "provider_configs";
  const auto record_in = [](const SettingValue &map, const std::string &provider) -> const SettingValue * {
    if (!map.is_object()) return nullptr;
    const auto found = map.find(provider);
    return found != map.end() && found->is_object() ? &*found : nullptr;
  };
  std::vector<std::string> providers;
  for (auto it = imported.begin(); it != imported.end(); ++it) providers.push_back(it.key());
  if (now_configs.is_object()) {
    for (auto it = now_configs.begin(); it != now_configs.end(); ++it) {
      if (!imported.contains(it.key())) providers.push_back(it.key());
    }
  }
  SettingValue ordinary = imported;
  for (const std::string &provider : providers) {
    const SettingValue *incoming = record_in(imported, provider);
    const SettingValue *now = record_in(now_configs, provider);
    std::vector<std::string> members;
    if (incoming) {
      for (auto m = incoming->begin(); m != incoming->end(); ++m) members.push_back(m.key());
    }
    if (now) {
      for (auto m = now->begin(); m != now->end(); ++m) {
        if (!incoming || !incoming->contains(m.key())) members.push_back(m.key());
      }
    }
    for (const std::string &member : members) {
      if (!is_address_member(member)) continue;
      const SettingValue value = incoming ? incoming->value(member, SettingValue()) : SettingValue();
      const SettingValue kept = now ? now->value(member, SettingValue()) : SettingValue();
      if (value == kept) continue;
      held.push_back({import_report_name(field + "." + provider + "." + member), value, kept, field, provider, member});
      if (kept.is_null()) {
        if (const auto found = ordinary.find(provider); found != ordinary.end() && found->is_object())
          found->erase(member);
      } else {
        SettingValue &record = ordinary[provider];
        if (!record.is_object()) record = SettingValue::object();
        record[member] = kept;
      }
    }
  }
  return ordinary;
}

// The most entries of any map or list in `value`, at any depth.
qsizetype most_entries_in(const SettingValue &value) {
  if (!value.is_structured()) return 0;
  qsizetype most = static_cast<qsizetype>(value.size());
  for (const auto &item : value) most = std::max(most, most_entries_in(item));
  return most;
}

// The size in UTF-8 bytes of the longest text in `value`, member names
// included.
qsizetype longest_text_in(const SettingValue &value) {
  if (value.is_string()) return static_cast<qsizetype>(value.get_ref<const std::string &>().size());
  qsizetype longest = 0;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      longest = std::max({longest, static_cast<qsizetype>(it.key().size()), longest_text_in(it.value())});
    }
  } else if (value.is_array()) {
    for (const auto &item : value) longest = std::max(longest, longest_text_in(item));
  }
  return longest;
}

// The names of the secret values an imported field carries: every provider
// of provider_api_keys with a key, or the field itself. Empty values (an
// export holds them so) name nothing.
void name_imported_secrets(const std::string &field, const SettingValue &value, QStringList &names) {
  const auto empty = [](const SettingValue &v) { return v.is_null() || is_empty_secret(v); };
  if (empty(value)) return;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!empty(it.value())) names << import_report_name(field + "." + it.key());
    }
    return;
  }
  names << import_report_name(field);
}

// `base` with the two secret fields of `source`.
EditorSettings with_secrets_of(EditorSettings base, const EditorSettings &source) {
  base.provider_api_keys = source.provider_api_keys;
  base.remote_api_token = source.remote_api_token;
  return base;
}

}  // namespace

SettingsManager::SettingsManager(SettingsManagerOptions options)
    : settings_file(options.settings_file),
      _options(std::move(options)),
      _secret_store(_options.secret_store ? _options.secret_store : std::make_shared<InMemorySecretStore>()),
      _clock(_options.clock ? _options.clock : &common::system_clock()),
      _performance_mode_applier(_options.performance_mode_applier) {
  auto record = std::make_shared<EditorSettings>();
  {
    std::lock_guard lock(_write_mutex);
    _read_secrets_from_store(*record);
  }
  _publish(std::move(record));
  load_settings();
  _sync_adaptive_mode();
}

std::shared_ptr<const EditorSettings> SettingsManager::settings() const {
  std::lock_guard lock(_record_mutex);
  return _settings;
}

namespace {

// The password of an address ("http://user:password@host"), if it has one.
void add_address_password(const QString &address, QStringList &out) {
  if (!address.contains(QLatin1Char('@'))) return;
  const QUrl url(address.contains(QLatin1String("://")) ? address : QStringLiteral("http://") + address);
  if (!url.password().isEmpty()) out << url.password();
}

void add_address_passwords(const SettingMap &value, QStringList &out) {
  if (value.is_string()) {
    add_address_password(common::from_utf8(value.get_ref<const std::string &>()), out);
  } else if (value.is_structured()) {
    for (const auto &item : value) add_address_passwords(item, out);
  }
}

// What the record holds that every answer is masked with: the saved keys,
// the account token, the passwords of its addresses (and of the local
// server's address from the environment).
QStringList held_secrets_of(const EditorSettings &record) {
  QStringList out;
  if (record.provider_api_keys.is_object()) {
    for (const auto &[provider, key] : record.provider_api_keys.items()) {
      if (key.is_string()) out << common::from_utf8(key.get_ref<const std::string &>());
    }
  }
  out << record.remote_api_token;
  add_address_password(record.remote_api_url, out);
  add_address_password(record.ollama_host, out);
  add_address_passwords(record.provider_configs, out);
  add_address_password(qEnvironmentVariable("OLLAMA_HOST"), out);
  return out;
}

}  // namespace

void SettingsManager::_publish(std::shared_ptr<const EditorSettings> record) {
  const QStringList secrets = held_secrets_of(*record);
  {
    std::lock_guard lock(_record_mutex);
    _settings = std::move(record);
  }
  _held.publish(secrets);
}

void SettingsManager::_notice(const QString &text) const {
  try {
    if (_options.notice) {
      _options.notice(text);
    } else {
      print_console_notice(text);
    }
  } catch (const std::exception &e) {
    settings_log()->debug("Notice dropped: {}", e.what());
  }
}

// ---- protected store -------------------------------------------------------

void SettingsManager::_read_secrets_from_store(EditorSettings &record) {
  try {
    std::set<QString> indexed;
    if (auto index = _secret_store->read(kProviderIndexEntry)) {
      if (auto ids = common::parse_json(index->toStdString()); ids && ids->is_array()) {
        for (const auto &id : *ids) {
          if (id.is_string()) indexed.insert(QString::fromStdString(id.get<std::string>()));
        }
      }
    }
    std::set<QString> providers = indexed;
    for (const char *id : kKnownProviders) providers.insert(QString::fromLatin1(id));
    for (const QString &provider : providers) {
      if (auto key = _secret_store->read(provider_entry(provider)); key && !key->isEmpty()) {
        record.provider_api_keys[provider.toStdString()] = key->toStdString();
        _mirrored_provider_keys[provider] = *key;
        // An entry the index does not list (stored after the app stopped
        // waiting): the next save lists it.
        if (indexed.count(provider) == 0) _key_index_dirty = true;
      }
    }
    if (auto token = _secret_store->read(kTokenEntry); token && !token->isEmpty()) {
      record.remote_api_token = *token;
      _mirrored_token = *token;
    }
  } catch (const std::exception &e) {
    settings_log()->warn("[SECURITY] Protected store could not be read: {}", e.what());
  }
}

void SettingsManager::_mirror_secrets_locked(const EditorSettings &record, AwaitedRequests awaited) {
  _mirror_provider_keys_locked(record, awaited);
  _mirror_token_locked(record, awaited);
}

SettingsManager::KeyMirrorRefusals SettingsManager::_mirror_provider_keys_locked(const EditorSettings &record,
                                                                              AwaitedRequests awaited) {
  KeyMirrorRefusals refusals;
  const auto desired = stored_provider_keys(record.provider_api_keys);
  const std::set<QString> old_ids = mirrored_ids(_mirrored_provider_keys);
  for (const auto &[provider, key] : desired) {
    const QString entry = provider_entry(provider);
    // A request the store has not answered yet stands for what the entry
    // will hold: asked again only when it asks for something else.
    if (const auto asked = _awaited_store_answers.find(entry); asked != _awaited_store_answers.end()) {
      if (asked->second == key || awaited == AwaitedRequests::keep) continue;
    } else if (const auto it = _mirrored_provider_keys.find(provider);
               it != _mirrored_provider_keys.end() && it->second == key) {
      continue;
    }
    const common::Result<void> written = _secret_store->write(entry, key);
    _note_store_answer_locked(entry, key, written);
    if (written) {
      _mirrored_provider_keys[provider] = key;
    } else {
      refusals.providers[provider] = written.error();
      settings_log()->warn("[SECURITY] API key of provider '{}' could not be stored in the protected store", provider);
    }
  }
  // An entry leaves the store when the record has no key for it: one the
  // store holds, and one whose write it has not answered yet (the removal
  // queues behind the write, so the late answer never brings the key back).
  std::set<QString> leaving;
  for (const auto &kv : _mirrored_provider_keys) leaving.insert(kv.first);
  for (const auto &[entry, request] : _awaited_store_answers) {
    if (entry.startsWith(kProviderEntryPrefix)) leaving.insert(entry.mid(kProviderEntryPrefix.size()));
  }
  for (const QString &provider : leaving) {
    if (desired.count(provider) != 0) continue;
    const auto asked = _awaited_store_answers.find(provider_entry(provider));
    const bool removal_asked = asked != _awaited_store_answers.end() && !asked->second;
    const bool held = _mirrored_provider_keys.count(provider) != 0;
    if (asked != _awaited_store_answers.end() && awaited == AwaitedRequests::keep) continue;
    if (removal_asked || (!held && asked == _awaited_store_answers.end())) continue;
    if (const common::Result<void> removed = _remove_provider_entry_locked(provider); !removed) {
      refusals.providers[provider] = removed.error();
    }
  }
  if (const QString refused = _sync_key_index_locked(old_ids); !refused.isEmpty()) refusals.index = refused;
  return refusals;
}

common::Result<void> SettingsManager::_remove_provider_entry_locked(const QString &provider, bool prompt) {
  const QString entry = provider_entry(provider);
  const common::Result<void> removed = prompt ? _secret_store->remove(entry) : _secret_store->remove_without_prompt(entry);
  _note_store_answer_locked(entry, std::nullopt, removed);
  if (removed) {
    _mirrored_provider_keys.erase(provider);
  } else if (!secret_store_not_answered_yet(removed)) {
    settings_log()->warn("[SECURITY] API key of provider '{}' could not be removed from the protected store",
                         provider);
  }
  return removed;
}

QString SettingsManager::_sync_key_index_locked(const std::set<QString> &old_ids) {
  // The index lists the providers that have an entry, so that the keys can
  // be read back at start.
  const std::set<QString> new_ids = mirrored_ids(_mirrored_provider_keys);
  if (!_key_index_dirty && old_ids == new_ids) return {};
  SettingValue index = SettingValue::array();
  for (const auto &id : new_ids) index.push_back(id.toStdString());
  const common::Result<void> ok = new_ids.empty()
                                      ? _secret_store->remove(kProviderIndexEntry)
                                      : _secret_store->write(kProviderIndexEntry, QString::fromStdString(index.dump()));
  _key_index_dirty = !ok;
  if (ok) return {};
  settings_log()->warn("[SECURITY] Provider key index could not be updated in the protected store");
  return ok.error();
}

bool SettingsManager::_holds_unstored_secret_locked(const EditorSettings &record) const {
  if (!record.remote_api_token.isEmpty() && record.remote_api_token != _mirrored_token) return true;
  for (const auto &[provider, key] : stored_provider_keys(record.provider_api_keys)) {
    const auto it = _mirrored_provider_keys.find(provider);
    if (it == _mirrored_provider_keys.end() || it->second != key) return true;
  }
  return false;
}

bool SettingsManager::_secret_mirrored_locked(std::string_view field, const EditorSettings &record) const {
  if (field == "remote_api_token") return record.remote_api_token == _mirrored_token;
  return !_key_index_dirty && stored_provider_keys(record.provider_api_keys) == _mirrored_provider_keys;
}

void SettingsManager::_mirror_token_locked(const EditorSettings &record, AwaitedRequests awaited) {
  // As for the keys: a request not answered yet stands for what the entry
  // will hold, and a token whose write still waits is removed behind it.
  const std::optional<QString> wanted =
      record.remote_api_token.isEmpty() ? std::nullopt : std::optional<QString>(record.remote_api_token);
  if (const auto asked = _awaited_store_answers.find(kTokenEntry); asked != _awaited_store_answers.end()) {
    if (asked->second == wanted || awaited == AwaitedRequests::keep) return;
  } else if (record.remote_api_token == _mirrored_token) {
    return;
  }
  const common::Result<void> ok = record.remote_api_token.isEmpty()
                                      ? _secret_store->remove(kTokenEntry)
                                      : _secret_store->write(kTokenEntry, record.remote_api_token);
  _note_store_answer_locked(kTokenEntry,
                            record.remote_api_token.isEmpty() ? std::nullopt
                                                              : std::optional<QString>(record.remote_api_token),
                            ok);
  if (ok) {
    _mirrored_token = record.remote_api_token;
  } else {
    settings_log()->warn("[SECURITY] Account token could not be updated in the protected store");
  }
}

void SettingsManager::_note_store_answer_locked(const QString &entry, const std::optional<QString> &written,
                                               const common::Result<void> &answer) {
  if (secret_store_not_answered_yet(answer)) {
    _awaited_store_answers[entry] = written;
    _store_answers_awaited = true;
    _watch_late_answers_locked();
  } else {
    // Answered (done or refused): an older unanswered request for the entry
    // no longer tells what it holds.
    _awaited_store_answers.erase(entry);
  }
}

void SettingsManager::_watch_late_answers_locked() {
  if (_late_answer_watch_active) return;
  // A watch that ended (nothing was awaited any more) is joined first: it
  // has left the lock for good, so this waits for nothing.
  _late_answer_watch.stop_and_join();
  _late_answer_watch_active = true;
  _late_answer_watch.start("secret_answers", [this](const common::StopEvent &stop) {
    for (;;) {
      {
        std::lock_guard lock(_write_mutex);
        if (stop.is_set() || !_store_answers_awaited) {
          _late_answer_watch_active = false;
          return;
        }
      }
      if (_secret_store->wait_for_late_answers(stop, std::chrono::seconds(1))) settle_late_secret_answers();
    }
  });
}

void SettingsManager::settle_late_secret_answers() {
  if (!_store_answers_awaited) return;
  std::lock_guard lock(_write_mutex);
  _settle_late_answers_locked();
}

void SettingsManager::_settle_late_answers_locked() {
  if (!_store_answers_awaited) return;
  const std::vector<LateSecretAnswer> answers = _secret_store->take_late_answers();
  auto next = std::make_shared<EditorSettings>(*settings());
  if (!next->provider_api_keys.is_object()) next->provider_api_keys = SettingMap::object();
  bool changed = false;
  for (const LateSecretAnswer &answer : answers) {
    // Only the last unanswered request of an entry tells what it holds now.
    const auto awaited = _awaited_store_answers.find(answer.name);
    if (awaited == _awaited_store_answers.end() || awaited->second != answer.written) continue;
    _awaited_store_answers.erase(awaited);
    if (!answer.ok) {
      settings_log()->warn("[SECURITY] The protected store refused late: {}", answer.reason);
      continue;
    }
    const QString value = answer.written.value_or(QString());
    if (answer.name == kTokenEntry) {
      next->remote_api_token = value;
      _mirrored_token = value;
      changed = true;
      continue;
    }
    if (!answer.name.startsWith(kProviderEntryPrefix)) continue;
    const QString provider = answer.name.mid(kProviderEntryPrefix.size());
    next->provider_api_keys[provider.toStdString()] = value.toStdString();
    if (answer.written) {
      _mirrored_provider_keys[provider] = value;
    } else {
      _mirrored_provider_keys.erase(provider);
    }
    _key_index_dirty = true;
    changed = true;
    settings_log()->info("[SECURITY] The protected store answered late: the API key of provider '{}' is {}", provider,
                         answer.written ? "stored" : "removed");
  }
  if (_awaited_store_answers.empty()) _store_answers_awaited = false;
  if (!changed) return;
  _publish(next);
  // The index lists the key now; the file never holds it.
  _save_locked();
}

// ---- load and save ---------------------------------------------------------

std::shared_ptr<const EditorSettings> SettingsManager::load_settings() {
  std::unique_lock lock(_write_mutex);
  if (!QFileInfo::exists(settings_file)) {
    _create_default_file_locked();
    lock.unlock();
    _sync_adaptive_mode();
    return settings();
  }

  // A byte-order mark is not valid JSON text: such a file is not read.
  const auto document = common::read_json_object_file(settings_file, common::JsonBom::Refuse);
  if (!document) {
    _unreadable_used_instead = QStringLiteral("default settings are used");
    _set_aside_locked(document.error());
    lock.unlock();
    _report_load_error(document.error());
    return settings();
  }

  EditorSettings work = *settings();
  const bool secret_from_file = _take_secrets_from_file(*document, work);
  if (const auto applied = _apply_file_fields(*document, work); !applied) {
    _keep_partial_load_locked(work, secret_from_file);
    _unreadable_used_instead = QStringLiteral("the settings read before the fault are used, defaults for the rest");
    _set_aside_loaded_locked(applied.error(), *document, secret_from_file, work);
    lock.unlock();
    _report_load_error(applied.error());
    return settings();
  }
  const LoadRepairs repairs = _repair_loaded(work);
  const std::optional<QString> refusal = _validate_loaded(work);
  const bool valid = !refusal;
  _publish(std::make_shared<EditorSettings>(work));
  _persist_loaded_locked(work, valid, repairs, secret_from_file);
  if (refusal) {
    // Nothing was saved over it (the defaults would replace the user's
    // other values): the file goes aside, once its keys went to the store.
    _unreadable_used_instead = QStringLiteral("default settings are used");
    _set_aside_loaded_locked(*refusal, *document, secret_from_file, work);
  }
  lock.unlock();

  _sync_adaptive_mode();
  _notice(QStringLiteral("Settings loaded from ") + settings_file);
  return settings();
}

void SettingsManager::_create_default_file_locked() {
  _notice(QStringLiteral("Creating default settings"));
  _save_locked();
}

bool SettingsManager::_take_secrets_from_file(const SettingValue &document, EditorSettings &record) {
  bool found = false;
  // An empty value keeps what the store gave; a non-empty one replaces it.
  if (const auto keys = document.find("provider_api_keys"); keys != document.end() && keys->is_object()) {
    for (auto k = keys->begin(); k != keys->end(); ++k) record.provider_api_keys[k.key()] = k.value();
    found = !keys->empty();
  }
  if (const auto token = document.find("remote_api_token"); token != document.end() && token->is_string()) {
    if (const auto text = token->get<std::string>(); !text.empty()) {
      record.remote_api_token = QString::fromStdString(text);
      found = true;
    }
  }
  return found;
}

common::Result<void> SettingsManager::_apply_file_fields(const SettingValue &document, EditorSettings &record) const {
  for (auto it = document.begin(); it != document.end(); ++it) {
    // Keys that name no field are ignored, and so vanish at the next save.
    const SettingField *field = find_setting_field(it.key());
    if (!field) continue;
    std::optional<SettingValue> converted;
    try {
      converted = convert_for_field(field->kind, it.value());
    } catch (const SettingConversionError &e) {
      return common::Err(QString::fromUtf8(e.what()));
    }
    if (!converted) {
      _notice(type_mismatch_notice(*field, it.value()));
      continue;
    }
    // The secret fields were taken before.
    if (is_secret_field(field->name)) continue;
    field->assign(record, *converted);
  }
  return common::Ok();
}

SettingsManager::LoadRepairs SettingsManager::_repair_loaded(EditorSettings &record) const {
  LoadRepairs repairs;
  try {
    repairs.migrated = _migrate_legacy_capacity_settings(record);
  } catch (const std::exception &e) {
    settings_log()->debug("Legacy capacity migration skipped: {}", e.what());
  }
  repairs.guarded = _apply_runtime_feature_guards(record);
  return repairs;
}

std::optional<QString> SettingsManager::_validate_loaded(EditorSettings &record) const {
  try {
    validate_settings(record);
    return std::nullopt;
  } catch (const SettingsValidationError &e) {
    _notice(QStringLiteral("[SECURITY] Settings validation failed: ") + QString::fromUtf8(e.what()) +
            QStringLiteral(". Resetting to defaults."));
    // The stored keys and token are kept: an unrelated bad value must not
    // make the next save wipe them from the store.
    record = with_secrets_of(EditorSettings{}, record);
    return QString::fromUtf8(e.what());
  }
}

void SettingsManager::_persist_loaded_locked(const EditorSettings &record, bool valid, LoadRepairs repairs,
                                             bool secret_from_file) {
  if (!valid) {
    // Nothing is written (the file was set aside), but keys found in it
    // still go into the store.
    if (secret_from_file) _mirror_secrets_locked(record);
    return;
  }
  if (repairs.migrated) _notice(QStringLiteral("Capacity settings migrated from legacy low defaults"));
  // Saving also moves a key read from the file into the store and out of
  // the file.
  if (repairs.migrated || repairs.guarded || secret_from_file) _save_locked();
}

void SettingsManager::_keep_partial_load_locked(const EditorSettings &record, bool secret_from_file) {
  try {
    validate_settings(record);
    _publish(std::make_shared<EditorSettings>(record));
  } catch (const SettingsValidationError &) {
    // Only the secrets of an invalid partial record are kept.
    _publish(std::make_shared<EditorSettings>(with_secrets_of(*settings(), record)));
  }
  if (secret_from_file) _mirror_secrets_locked(record);
}

void SettingsManager::_set_aside_locked(const QString &reason) {
  // Whatever stands at the file's place goes aside, a folder or a FIFO as
  // well as a damaged file: the user is told, and the next save writes a
  // file there instead of failing on a folder.
  _unreadable = common::set_aside_unreadable(settings_file, reason);
  settings_log()->warn("Settings file {} unreadable ({}); {}", settings_file, reason,
                       _unreadable->kept_as ? QStringLiteral("set aside as ") + *_unreadable->kept_as
                                            : QStringLiteral("it could not be set aside"));
}

void SettingsManager::_set_aside_loaded_locked(const QString &reason, const SettingValue &document,
                                              bool secret_in_file, const EditorSettings &record) {
  _set_aside_locked(reason);
  if (!secret_in_file || !_unreadable || !_unreadable->kept_as) return;
  // Keys and the token the protected store took are not left in clear in
  // the copy kept for the user; one it refused stays there, its only copy.
  const bool keys_stored = _secret_mirrored_locked("provider_api_keys", record);
  const bool token_stored = _secret_mirrored_locked("remote_api_token", record);
  if (!keys_stored || !token_stored)
    settings_log()->warn("[SECURITY] A key the protected store did not take stays in {}", *_unreadable->kept_as);
  if (!keys_stored && !token_stored) return;
  SettingValue redacted = document;
  if (keys_stored && redacted.contains("provider_api_keys")) redacted["provider_api_keys"] = SettingValue::object();
  if (token_stored && redacted.contains("remote_api_token")) redacted["remote_api_token"] = "";
  if (const auto written = common::atomic_write_file(
          *_unreadable->kept_as, QByteArray::fromStdString(common::dump_json(redacted, 4, false)));
      !written) {
    settings_log()->warn("[SECURITY] Keys could not be removed from {}: {}", *_unreadable->kept_as, written.error());
  }
}

std::optional<common::UnreadableFile> SettingsManager::unreadable_file() const {
  std::lock_guard lock(_write_mutex);
  return _unreadable;
}

std::optional<QString> SettingsManager::unreadable_file_notice() const {
  std::lock_guard lock(_write_mutex);
  if (!_unreadable) return std::nullopt;
  return common::unreadable_file_notice(*_unreadable, _unreadable_used_instead);
}

void SettingsManager::_report_load_error(const QString &reason) const {
  _notice(QStringLiteral("Error loading settings: ") + reason);
  _notice(QStringLiteral("Using default settings"));
}

bool SettingsManager::_migrate_legacy_capacity_settings(EditorSettings &s) {
  const auto max_value = [](const SettingMap &m) {
    int64_t best = 0;
    if (!m.is_object()) return best;
    for (const auto &v : m) best = std::max(best, _as_positive_int(v));
    return best;
  };
  if (max_value(s.model_context_lengths) < 32000 && max_value(s.model_max_tokens) < 8000) return false;

  bool changed = false;
  const auto raise = [&changed](int64_t &field, int64_t target) {
    if (field != target) changed = true;
    field = target;
  };
  if (_as_positive_int(SettingValue(s.ai_context_length)) <= 4096)
    raise(s.ai_context_length, MODERN_GLOBAL_CONTEXT_LENGTH);
  if (_as_positive_int(SettingValue(s.ai_max_tokens)) <= 1024) raise(s.ai_max_tokens, MODERN_GLOBAL_MAX_TOKENS);
  const int64_t window_before = _as_positive_int(SettingValue(s.ai_context_max_tokens));
  if (window_before > 0 && window_before <= 4000) raise(s.ai_context_max_tokens, MODERN_CONTEXT_WINDOW_MAX);
  const int64_t reserve = _as_positive_int(SettingValue(s.ai_context_reserve_tokens));
  const int64_t window = _as_positive_int(SettingValue(s.ai_context_max_tokens));
  if ((reserve > 0 && reserve <= 500) || (window > 0 && reserve >= window)) {
    raise(s.ai_context_reserve_tokens, MODERN_CONTEXT_WINDOW_RESERVE);
  }
  return changed;
}

bool SettingsManager::_apply_runtime_feature_guards(EditorSettings &s) const {
  try {
    if (s.spellcheck_enabled && !is_spellcheck_available()) {
      s.spellcheck_enabled = false;
      _notice(QStringLiteral("Spell check disabled automatically: optional dependency '%1' is not installed")
                  .arg(QLatin1String(kSpellcheckDependencyName)));
      return true;
    }
  } catch (const std::exception &e) {
    settings_log()->debug("Spellcheck availability guard skipped: {}", e.what());
  }
  return false;
}

bool SettingsManager::save_settings() {
  std::lock_guard lock(_write_mutex);
  return _save_locked();
}

bool SettingsManager::_save_locked() { return static_cast<bool>(_save_checked_locked()); }

common::Result<void> SettingsManager::_save_checked_locked(AwaitedRequests awaited) {
  const auto record = settings();
  QString reason;
  try {
    // A file the load could not read is never written over.
    if (_unreadable && !common::clear_for_write(*_unreadable)) {
      throw std::runtime_error(
          QStringLiteral("%1 could not be read and could not be set aside, so it is not written over")
              .arg(settings_file)
              .toStdString());
    }
    // The store first: a key moving out of the file must be safe in the
    // store before the file stops holding it.
    _mirror_secrets_locked(*record, awaited);
    const std::string text = common::dump_json(settings_to_json(*record, /*redact_secrets=*/true), 4, false);
    const QByteArray data = QByteArray::fromStdString(text);
    const auto written = _options.file_writer ? _options.file_writer(settings_file, data)
                                              : common::atomic_write_file(settings_file, data);
    if (written) {
      _notice(QStringLiteral("Settings saved to ") + settings_file);
      return common::Ok();
    }
    reason = written.error();
  } catch (const std::exception &e) {
    reason = QString::fromUtf8(e.what());
  }
  _notice(QStringLiteral("Error saving settings: ") + reason);
  return common::Err(QStringLiteral("Error saving settings: ") + reason);
}

// ---- changes ---------------------------------------------------------------

SettingValue SettingsManager::get_setting(const std::string &key, const SettingValue &default_value) const {
  const SettingField *field = find_setting_field(key);
  if (!field) return default_value;
  return field->get(*settings());
}

EditorSettings SettingsManager::_build_validated_settings(const SettingValue &updates) const {
  EditorSettings next = *settings();
  if (updates.is_object()) {
    for (auto it = updates.begin(); it != updates.end(); ++it) {
      const SettingField *field = find_setting_field(it.key());
      if (!field) continue;
      assign_changed_value(next, *field, it.value());
    }
  }
  validate_settings(next);
  _apply_runtime_feature_guards(next);
  return next;
}

common::Result<void> SettingsManager::_apply_updates_locked(const SettingValue &updates) {
  EditorSettings next = _build_validated_settings(updates);
  _publish(std::make_shared<EditorSettings>(std::move(next)));
  return _save_checked_locked();
}

bool SettingsManager::set_setting(const std::string &key, const SettingValue &value) {
  if (!find_setting_field(key)) {
    _notice(QStringLiteral("Unknown setting: ") + QString::fromStdString(key));
    return false;
  }
  bool stored = true;
  {
    std::lock_guard lock(_write_mutex);
    const std::shared_ptr<const EditorSettings> previous = settings();
    SettingValue updates = SettingValue::object();
    updates[key] = value;
    // A failed write has printed its notice; the new value is live.
    static_cast<void>(_apply_updates_locked(updates));
    // A key or the token set here is what the store should hold, also over
    // a request it has not answered yet (signing out removes a token whose
    // write still waits).
    if (is_secret_field(key)) _mirror_secrets_locked(*settings(), AwaitedRequests::replace);
    if (is_secret_field(key) && !_secret_mirrored_locked(key, *settings())) {
      stored = false;
      // The protected store refused a new key or token: nothing
      // half-stored, so the record goes back, and the store with it as far
      // as it lets us. A removal it refused still takes the value out of
      // the running record (signing out must forget the token now); only
      // the store keeps it, and the caller hears of it either way.
      if (_holds_unstored_secret_locked(*settings())) {
        _publish(previous);
        // A write the store has not answered yet stays asked: its late
        // answer brings the value in.
        _mirror_secrets_locked(*previous, AwaitedRequests::keep);
      }
    }
  }
  _sync_adaptive_mode();
  return stored;
}

common::Result<void> SettingsManager::update_settings(const SettingValue &updates) {
  SettingValue known = SettingValue::object();
  if (updates.is_object()) {
    for (auto it = updates.begin(); it != updates.end(); ++it) {
      if (find_setting_field(it.key())) {
        known[it.key()] = it.value();
      } else {
        _notice(QStringLiteral("Unknown setting: ") + QString::fromStdString(it.key()));
      }
    }
  }
  common::Result<void> outcome;
  {
    std::lock_guard lock(_write_mutex);
    try {
      outcome = _apply_updates_locked(known);
    } catch (const std::exception &e) {
      // Refused before anything was published.
      return common::Err(QString::fromUtf8(e.what()));
    }
  }
  _sync_adaptive_mode();
  return outcome;
}

common::Result<void> SettingsManager::reset_to_defaults() {
  common::Result<void> saved;
  {
    std::lock_guard lock(_write_mutex);
    _publish(std::make_shared<EditorSettings>());
    // The keys and the token go: also one whose write still waits.
    saved = _save_checked_locked(AwaitedRequests::replace);
  }
  _sync_adaptive_mode();
  _notice(QStringLiteral("Settings reset to defaults"));
  return saved;
}

std::set<QString> SettingsManager::_providers_with_entries_locked() {
  std::set<QString> providers;
  for (const char *id : kKnownProviders) providers.insert(QString::fromLatin1(id));
  for (const auto &kv : _mirrored_provider_keys) providers.insert(kv.first);
  for (const auto &kv : stored_provider_keys(settings()->provider_api_keys)) providers.insert(kv.first);
  for (const auto &kv : _awaited_store_answers) {
    if (kv.first.startsWith(kProviderEntryPrefix)) providers.insert(kv.first.mid(kProviderEntryPrefix.size()));
  }
  if (auto index = _secret_store->read(kProviderIndexEntry)) {
    if (auto ids = common::parse_json(index->toStdString()); ids && ids->is_array()) {
      for (const auto &id : *ids) {
        if (id.is_string()) providers.insert(QString::fromStdString(id.get<std::string>()));
      }
    }
  }
  return providers;
}

SecretRemovalReport SettingsManager::_remove_stored_locked(const std::set<QString> &providers, bool token,
                                                           bool drop_from_record) {
  SecretRemovalReport report;
  bool declined = false;  // the user dismissed the keyring's prompt in this run
  const std::set<QString> old_ids = mirrored_ids(_mirrored_provider_keys);
  const std::map<QString, QString> in_use = stored_provider_keys(settings()->provider_api_keys);
  auto next = std::make_shared<EditorSettings>(*settings());
  if (!next->provider_api_keys.is_object()) next->provider_api_keys = SettingMap::object();
  for (const QString &provider : providers) {
    // A key the app uses, holds in the store or is still saving.
    const auto asked = _awaited_store_answers.find(provider_entry(provider));
    const bool known = in_use.count(provider) != 0 || _mirrored_provider_keys.count(provider) != 0 ||
                       (asked != _awaited_store_answers.end() && asked->second);
    // Sent also when a removal was asked before: asked again, a locked
    // keyring shows its unlock prompt again, once: after the user dismissed
    // it, the other removals of this run wait without one.
    const common::Result<void> removed = _remove_provider_entry_locked(provider, !declined);
    if (secret_store_waits_for_unlock(removed)) declined = true;
    if (removed) {
      const std::string id = provider.toStdString();
      if (drop_from_record) {
        next->provider_api_keys.erase(id);
      } else if (next->provider_api_keys.contains(id)) {
        next->provider_api_keys[id] = "";
      }
      continue;
    }
    // The key stays in use while the store still holds it (refused, or not
    // answered yet: the late answer takes it out).
    if (!secret_store_not_answered_yet(removed)) {
      report.refused[provider] = removed.error();
    } else if (known) {
      report.waiting[provider] = removed.error();
    } else {
      report.others_waiting = removed.error();
    }
  }
  if (token) {
    const common::Result<void> removed =
        declined ? _secret_store->remove_without_prompt(kTokenEntry) : _secret_store->remove(kTokenEntry);
    _note_store_answer_locked(kTokenEntry, std::nullopt, removed);
    if (removed) {
      _mirrored_token.clear();
      next->remote_api_token.clear();
    } else if (secret_store_not_answered_yet(removed)) {
      if (!_mirrored_token.isEmpty() || !next->remote_api_token.isEmpty()) {
        report.waiting[QStringLiteral("remote_api_token")] = removed.error();
      } else {
        report.others_waiting = removed.error();
      }
    } else {
      report.refused[QStringLiteral("remote_api_token")] = removed.error();
    }
  }
  _sync_key_index_locked(old_ids);
  _publish(std::move(next));
  if (!report.refused.empty()) {
    settings_log()->warn("[SECURITY] A key or token could not be removed from the protected store");
  }
  return report;
}

SecretRemovalReport SettingsManager::remove_provider_api_keys() {
  std::lock_guard lock(_write_mutex);
  _settle_late_answers_locked();
  const SecretRemovalReport report = _remove_stored_locked(_providers_with_entries_locked(), /*token=*/false,
                                                              /*drop_from_record=*/false);
  _save_locked();
  return report;
}

SecretRemovalReport SettingsManager::remove_stored_secrets() {
  std::lock_guard lock(_write_mutex);
  _settle_late_answers_locked();
  return _remove_stored_locked(_providers_with_entries_locked(), /*token=*/true, /*drop_from_record=*/true);
}

bool SettingsManager::edit_record(const std::function<void(EditorSettings &)> &edit) {
  std::lock_guard lock(_write_mutex);
  auto next = std::make_shared<EditorSettings>(*settings());
  edit(*next);
  _publish(std::move(next));
  return _save_locked();
}

common::Result<void> SettingsManager::set_provider_api_key(const QString &provider, const QString &key) {
  if (provider.isEmpty()) return common::Err(QStringLiteral("no provider was named"));
  std::lock_guard lock(_write_mutex);
  _settle_late_answers_locked();
  if (key.isEmpty()) {
    // A removal always reaches the store, also for an entry the record does
    // not know (stored while the app did not wait, or unreadable at start).
    const SecretRemovalReport report = _remove_stored_locked({provider}, /*token=*/false, /*drop_from_record=*/false);
    _save_locked();
    if (!report.refused.empty()) return common::Err(report.refused.begin()->second);
    if (!report.waiting.empty()) return common::Err(report.waiting.begin()->second);
    if (!report.others_waiting.isEmpty()) return common::Err(report.others_waiting);
    return {};
  }
  const std::shared_ptr<const EditorSettings> previous = settings();
  auto next = std::make_shared<EditorSettings>(*previous);
  if (!next->provider_api_keys.is_object()) next->provider_api_keys = SettingMap::object();
  next->provider_api_keys[provider.toStdString()] = key.toStdString();
  _publish(next);
  const KeyMirrorRefusals refusals = _mirror_provider_keys_locked(*next, AwaitedRequests::replace);
  QString reason;
  if (const auto it = refusals.providers.find(provider); it != refusals.providers.end()) {
    reason = it->second;
  } else if (!refusals.index.isEmpty()) {
    reason = refusals.index;
  }
  if (reason.isEmpty() && refusals.index.isEmpty()) {
    _save_locked();
    return {};
  }
  // Nothing half-stored: the record goes back, and the store with it as
  // far as it lets us (an entry written before its index was refused is
  // taken out again). A write the store has not answered yet stays asked:
  // the key is used once the store answers that it holds it.
  _publish(previous);
  _mirror_provider_keys_locked(*previous, AwaitedRequests::keep);
  if (reason.isEmpty()) reason = QStringLiteral("the protected store refused");
  return common::Err(reason);
}

bool SettingsManager::secret_store_persistent() const { return _secret_store->persistent(); }

common::Result<void> SettingsManager::export_settings(const QString &file_path) {
  // The same serialiser as the settings file: keys and token written empty.
  const std::string text = common::dump_json(settings_to_json(*settings(), /*redact_secrets=*/true), 4, false);
  if (const auto written = common::atomic_write_file(file_path, QByteArray::fromStdString(text)); !written) {
    _notice(QStringLiteral("Error exporting settings: ") + written.error());
    return written;
  }
  _notice(QStringLiteral("Settings exported to ") + file_path);
  return common::Ok();
}

bool SettingsImportReport::skipped_any() const {
  return !skipped_secrets.isEmpty() || !refused_texts.isEmpty() || !refused_entries.isEmpty() || !unknown.isEmpty() ||
         !declined.isEmpty();
}

SettingsManager::ImportPlan SettingsManager::_plan_import(const SettingValue &document,
                                                          SettingsImportReport &report) const {
  ImportPlan plan;
  const std::shared_ptr<const EditorSettings> current = settings();
  for (auto it = document.begin(); it != document.end(); ++it) {
    const std::string &key = it.key();
    const SettingValue &value = it.value();
    // A settings file never carries keys or the token (an export holds them
    // empty): a file that does came from elsewhere, and a key or token it
    // planted would be sent to a provider or the model service unasked.
    // The stored ones stay.
    if (is_secret_field(key)) {
      name_imported_secrets(key, value, report.skipped_secrets);
      continue;
    }
    const SettingField *field = find_setting_field(key);
    if (!field) {
      report.unknown << import_report_name(key);
      continue;
    }
    // A setting is short: a huge text or map would make every later load
    // of the settings file slow.
    const qsizetype limit = is_command_path_field(key) ? kImportPathTextLimit : kImportTextLimit;
    const qsizetype size = std::max(static_cast<qsizetype>(key.size()), longest_text_in(value));
    if (size > limit) {
      report.refused_texts << QStringLiteral("%1 (%2 bytes)").arg(import_report_name(key)).arg(size);
      continue;
    }
    if (const qsizetype entries = most_entries_in(value); entries > kImportEntryLimit) {
      report.refused_entries << QStringLiteral("%1 (%2 entries)").arg(import_report_name(key)).arg(entries);
      continue;
    }
    if (is_guarded_import_field(key)) {
      // A value of the wrong type goes with the others, whose check refuses
      // the import as a whole; the same value as now changes nothing.
      std::optional<SettingValue> converted;
      try {
        converted = convert_for_field(field->kind, value);
      } catch (const SettingConversionError &) {
      }
      if (const SettingValue now = field->get(*current); converted && *converted != now) {
        plan.held.push_back({import_report_name(key), value, now, key, {}, {}});
        continue;
      }
    } else if (key == "provider_configs" && value.is_object()) {
      plan.updates[key] = hold_provider_addresses(value, current->provider_configs, plan.held);
      continue;
    }
    plan.updates[key] = value;
  }
  return plan;
}

common::Result<void> SettingsManager::_apply_held_import(const std::vector<HeldImportValue> &held) {
  SettingValue updates = SettingValue::object();
  // Provider addresses go into the records as they are now.
  SettingValue configs = settings()->provider_configs;
  bool configs_changed = false;
  for (const HeldImportValue &value : held) {
    if (value.provider.empty()) {
      updates[value.field] = value.value;
      continue;
    }
    if (!configs.is_object()) configs = SettingValue::object();
    SettingValue &record = configs[value.provider];
    if (!record.is_object()) record = SettingValue::object();
    if (value.value.is_null()) {
      record.erase(value.member);
      // An empty record means what no record does; one that held only the
      // address kept meanwhile goes with it.
      if (record.empty()) configs.erase(value.provider);
    } else {
      record[value.member] = value.value;
    }
    configs_changed = true;
  }
  if (configs_changed) updates["provider_configs"] = std::move(configs);
  return update_settings(updates);
}

common::Result<SettingsImportReport> SettingsManager::import_settings(const QString &file_path,
                                                                      const ImportConfirmation &confirm) {
  const auto refuse = [this](const QString &reason) -> common::Result<SettingsImportReport> {
    _notice(QStringLiteral("Error importing settings: ") + reason);
    return common::Err(reason);
  };
  // A settings file is a few kilobytes; a larger one is not read at all.
  if (const QFileInfo info(file_path); info.isFile() && info.size() > kImportFileLimit) {
    return refuse(QStringLiteral("the file holds %1 bytes; a settings file of more than 1 MiB (%2 bytes) is not "
                                 "imported")
                      .arg(info.size())
                      .arg(kImportFileLimit));
  }
  const auto loaded = common::read_json_object_file(file_path, common::JsonBom::Refuse, kImportFileLimit);
  if (!loaded) return refuse(loaded.error());
  SettingsImportReport report;
  ImportPlan plan = _plan_import(*loaded, report);
  if (!report.skipped_secrets.isEmpty()) {
    _notice(QStringLiteral("Import left out keys and tokens: ") + report.skipped_secrets.join(QStringLiteral(", ")));
  }
  if (!report.refused_texts.isEmpty()) {
    _notice(QStringLiteral("Import refused texts over the limit: ") + report.refused_texts.join(QStringLiteral(", ")));
  }
  if (!report.refused_entries.isEmpty()) {
    _notice(QStringLiteral("Import refused maps and lists over the limit: ") +
            report.refused_entries.join(QStringLiteral(", ")));
  }
  for (const QString &name : report.unknown) _notice(QStringLiteral("Unknown setting: ") + name);
  if (!plan.updates.empty()) {
    if (auto applied = update_settings(plan.updates); !applied) return refuse(applied.error());
    for (auto it = plan.updates.begin(); it != plan.updates.end(); ++it) report.applied << import_report_name(it.key());
  }
  report.held = std::move(plan.held);
  if (!report.held.empty()) {
    QStringList names;
    for (const HeldImportValue &value : report.held) names << value.name;
    const bool confirmed = confirm && confirm(report.held);
    if (!confirmed) {
      report.declined = names;
    } else {
      const std::shared_ptr<const EditorSettings> before = settings();
      if (auto applied = _apply_held_import(report.held); applied) {
        report.applied << names;
      } else if (settings() != before) {
        // In use, but the file could not be written.
        return refuse(applied.error());
      } else {
        report.declined = names;
        report.held_refusal = applied.error();
      }
    }
    if (!report.declined.isEmpty()) {
      _notice(QStringLiteral("Import left out addresses and commands: ") + report.declined.join(QStringLiteral(", ")));
    }
  }
  _notice(QStringLiteral("Settings imported from ") + file_path);
  return report;
}

SettingValue SettingsManager::get_all_settings() const { return settings_to_json(*settings(), false); }

QString SettingsManager::get_settings_summary() const {
  const auto s = settings();
  const auto number = [](int64_t n) { return QString::number(n); };
  const QStringList groups = {
      QStringLiteral("🎨 UI Settings:\n") + "  Theme: " + s->theme + "\n" + "  Font: " + s->font_family + " " +
          number(s->font_size) + "px\n" + "  Word Wrap: " + py_bool(s->word_wrap) + "\n" +
          "  Line Numbers: " + py_bool(s->line_numbers),
      QStringLiteral("🧠 AI Settings:\n") + "  Model: " + s->ai_model + "\n" +
          "  Temperature: " + QString::fromStdString(common::py_float_repr(s->ai_temperature)) + "\n" +
          "  Max Tokens: " + number(s->ai_max_tokens) + "\n" + "  Auto Apply: " + py_bool(s->auto_apply) + "\n" +
          "  Real-time Updates: Every " + number(s->realtime_updates) + " chunks",
      QStringLiteral("🚀 Run Settings:\n") + "  Python: " + s->python_command + "\n" + "  Node.js: " +
          s->node_command + "\n" + "  Auto Run on Save: " + py_bool(s->auto_run_on_save),
      QStringLiteral("📁 File Settings:\n") + "  Auto Save: " + py_bool(s->auto_save) + " (" +
          number(s->auto_save_interval) + "s)\n" + "  Encoding: " + s->default_encoding + "\n" +
          "  Tab Size: " + number(s->tab_size),
      QStringLiteral("🔍 LSP Settings:\n") + "  Enabled: " + py_bool(s->lsp_enabled) + "\n" +
          "  Python LSP: " + s->python_lsp + "\n" + "  JS LSP: " + s->javascript_lsp,
      QStringLiteral("🌐 Network Settings:\n") + "  Ollama: " + s->ollama_host + ":" + number(s->ollama_port) +
          "\n" + "    Network Timeout: " + number(s->network_timeout) + "s",
      QStringLiteral("🔔 Notifications:\n") + "  Enabled: " + py_bool(s->show_notifications) + "\n" +
          "  Sound: " + py_bool(s->sound_enabled) + "\n" + "  Level: " + s->notification_level,
  };
  return common::py_strip(groups.join(QStringLiteral("\n\n")));
}

// ---- adaptive mode ---------------------------------------------------------

void SettingsManager::set_performance_mode_applier(PerformanceModeApplier applier) {
  {
    std::lock_guard lock(_sync_mutex);
    _performance_mode_applier = std::move(applier);
    _adaptive_last_applied_mode.reset();
  }
  _sync_adaptive_mode();
}

std::optional<PerformanceMode> SettingsManager::adaptive_last_applied_mode() const {
  std::lock_guard lock(_sync_mutex);
  return _adaptive_last_applied_mode;
}

void SettingsManager::_sync_adaptive_mode() {
  std::lock_guard lock(_sync_mutex);
  const QString setting = normalise_performance_mode_setting(settings()->performance_mode);
  const PerformanceMode mode = resolve_performance_mode(setting);
  try {
    if (!_performance_mode_applier) throw std::runtime_error("no adaptive configuration is installed");
    if (_adaptive_last_applied_mode != mode) {
      _performance_mode_applier(mode);
      _adaptive_last_applied_mode = mode;
    }
  } catch (const std::exception &e) {
    settings_log()->debug("Adaptive mode sync skipped: {}", e.what());
    return;
  }

  try {
    const auto workers = try_adaptive_get_int("batch_max_workers");
    const auto tool_concurrent = try_adaptive_get_int("tool_max_concurrent");
    const auto ctx_max = try_adaptive_get_int("ai_context_max_tokens");
    const auto reserve = try_adaptive_get_int("ai_context_reserve_tokens");
    const auto net_timeout = try_adaptive_get("network_timeout");
    if (!workers || !tool_concurrent || !ctx_max || !reserve || !net_timeout) return;
    const QString line =
        QStringLiteral("[AdaptiveConfig] Mode sync: settings=%1 -> runtime=%2 | workers=%3 tool_concurrent=%4 "
                       "ctx_max=%5 reserve=%6 net_timeout=%7")
            .arg(setting, QLatin1String(to_text(mode)))
            .arg(*workers)
            .arg(*tool_concurrent)
            .arg(*ctx_max)
            .arg(*reserve)
            .arg(QString::fromStdString(common::py_float_repr(common::round_to(*net_timeout, 2))));
    const auto now = _clock->steady_now();
    const bool due = _adaptive_last_telemetry_signature != line || !_adaptive_last_telemetry_ts ||
                     now - *_adaptive_last_telemetry_ts >= kTelemetryInterval;
    if (!due) return;
    settings_log()->info("{}", line);
    _adaptive_last_telemetry_signature = line;
    _adaptive_last_telemetry_ts = now;
  } catch (const std::exception &e) {
    // Telemetry is best effort.
    settings_log()->debug("Adaptive mode telemetry skipped: {}", e.what());
  }
}

// ---- SettingsSource --------------------------------------------------------

std::optional<SettingValue> SettingsManager::get(const std::string &key) const {
  const SettingField *field = find_setting_field(key);
  if (!field) return std::nullopt;
  return field->get(*settings());
}

SettingValue SettingsManager::get_all() const { return get_all_settings(); }

bool SettingsManager::set(const std::string &key, const SettingValue &value) { return set_setting(key, value); }

// ---- process-wide instance -------------------------------------------------

constinit const services::SlotKey<SettingsManager> kSettingsManagerSlot{
    "the settings manager", [](SettingsManager &manager) {
      // Reads through the settings access fall back to defaults from now on.
      if (installed_settings_source().get() == &manager) install_settings_source(nullptr);
    }};

SettingsManager &get_settings_manager() {
  services::AppServices &services = services::current();
  return *services.get(kSettingsManagerSlot, [&] {
    const services::AppServicesOptions &given = services.options();
    const QString dir = given.app_dir.isEmpty() ? get_app_dir() : given.app_dir;
    QDir().mkpath(dir);
    SettingsManagerOptions options;
    options.settings_file = dir + QStringLiteral("/editor_settings.json");
    options.secret_store = services.get(kSecretStoreSlot);
    options.notice = given.notice;
    auto manager = std::make_shared<SettingsManager>(std::move(options));
    install_settings_source(manager);
    return manager;
  });
}

void install_default_settings_fallback() { set_fallback_settings_source(std::make_shared<DefaultSettingsSource>()); }

bool save_settings() { return get_settings_manager().save_settings(); }

void sync_adaptive_config() { get_settings_manager()._sync_adaptive_mode(); }

SettingValue get_all_settings() { return get_settings_manager().get_all_settings(); }

void set_performance_mode_applier(PerformanceModeApplier applier) {
  get_settings_manager().set_performance_mode_applier(std::move(applier));
}

}  // namespace zelo::config
