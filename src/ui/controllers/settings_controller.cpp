/*
 * Decides which model the AI engine uses and keeps the saved settings in step with it. A named
 * model is applied at once on the calling thread, while Auto Model is resolved first, from the
 * remote profile or a local fallback, and only then applied. Slow work runs on window workers and
 * its results are posted back to the window; without a controls port the same code runs inline.
 * Change numbers kept under change_mutex_ ensure that a resolution overtaken by a newer change is
 * dropped instead of applied. The limit and selector methods mostly pass through to the engine's
 * label functions or the controls port.
 */
#include "ui/controllers/settings_controller.h"

#include <chrono>

#include "core/common/text_utils.h"
#include "core/config/editor_settings.h"
#include "core/config/provider_settings.h"
#include "core/config/settings_manager.h"
#include "core/engine/ai_engine.h"
#include "core/engine/auto_model_service.h"
#include "core/engine/model_limit_labels.h"
#include "core/engine/model_selection_rules.h"
#include "core/logging/log.h"
#include "ui/controllers/add_models_menu.h"
#include "ui/controllers/model_controls_port.h"

namespace zelo::ui::controllers {
namespace {

using engine::kAutoModelName;
using nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> log() { return logging::get_logger("ui.settings_controller"); }

QString auto_model() { return QString::fromLatin1(kAutoModelName); }

// How long a result overtaken by a newer Auto Model resolution waits for
// it: longer than the configuration service's own time limit.
constexpr std::chrono::seconds kOvertakenResolutionWait{60};

const char* python_bool(bool value) { return value ? "True" : "False"; }

// The hosted provider a model name belongs to (the Auto Model prefixes plus
// the two whose keys the service never lends); none for a local model.
std::optional<QString> hosted_provider_of(const QString& model) {
  // The colon is part of the match: "Azure:x" is lowered to "azure:x" and gives "azure", while
  // "azurex" does not match this loop.
  if (auto provider = engine::auto_model_key_provider(model)) return provider;
  const QString name = common::py_lower(model);
  for (const char* provider : {"openrouter", "azure"}) {
    if (name.startsWith(QLatin1String(provider) + QLatin1Char(':'))) return QString::fromLatin1(provider);
  }
  return std::nullopt;
}

// A key made only of whitespace counts as no key.
bool has_saved_key(const QString& provider) {
  const auto key = config::get_provider_api_key(provider);
  return key && !common::py_strip(*key).isEmpty();
}

// ai_temperature as a number (0.1 when it is none).
double stored_temperature() {
  return engine::read_real_number(config::get_setting("ai_temperature", 0.1)).value_or(0.1);
}

// The map field `field` of the record with `updates` applied where they
// differ; true when anything changed.
bool merge_limits(config::SettingMap& map, const SettingsController::LimitUpdates& updates) {
  // Tells its caller whether a write is needed. With 8192 stored, an update to 8192 leaves the map
  // alone and returns false, while 16000 replaces it and returns true.
  bool changed = false;
  for (const auto& [raw_name, tokens] : updates) {
    const QString name = common::py_strip(raw_name);
    // Blank names and counts of zero or less are skipped, so an unknown limit cannot overwrite a
    // stored one.
    if (name.isEmpty() || tokens <= 0) continue;
    // A field that holds something other than an object is replaced by an empty one, but only once
    // there is a valid entry to store.
    if (!map.is_object()) map = config::SettingMap::object();
    const std::string key = name.toStdString();
    const auto it = map.find(key);
    // A stored value that cannot be read as a whole number compares unequal and is overwritten.
    if (it != map.end() && engine::read_whole_number(*it) == tokens) continue;
    map[key] = tokens;
    changed = true;
  }
  return changed;
}

}  // namespace

// The engine and the controls may be null; the methods test for that before using them. Null
// controls also mean that work meant for a worker runs on the caller's thread.
SettingsController::SettingsController(WindowServices& main_window, engine::AIEngine* engine,
                                       ModelControlsPort* controls, SettingsWindowPort* window)
    : BaseController(main_window), engine_(engine), controls_(controls), window_(window) {}

// Defined here because destroying the owned menu needs the complete AddModelsMenu type, which this
// file includes.
SettingsController::~SettingsController() = default;

// ---------------------------------------------------------------------------
// The model menu

bool SettingsController::load_models(std::function<void(const QStringList&)> done) {
  // Numbers the load so that finish_model_load can recognise a late one. If load 3 finishes after
  // load 4 was started, its list is discarded and its done callback is not run.
  const uint64_t sequence = ++load_sequence_;
  auto body = [this, sequence, done](const common::StopEvent& stop) {
    QStringList local;
    // A failed local listing is only logged. The list stays empty and the menu is still composed
    // from the saved provider models.
    if (engine_) {
      try {
        local = engine_->ollama().model_names(&stop);
      } catch (const std::exception& e) {
        log()->error("Failed to get Ollama models: {}", e.what());
      }
    }
    // The window is closing, so nothing is posted and done is not called.
    if (stop.is_set()) return;
    QStringList entries;
    QString error;
    // The failure is carried as text, so that it is reported by finish_model_load on the window's
    // side and not on the worker; an empty text means success.
    try {
      entries = engine::compose_model_menu(local, config::get_setting("provider_models", ordered_json::object()));
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    post([this, sequence, entries, error, done] { finish_model_load(sequence, entries, error, done); });
  };
  // Runs inline, so done has already been called when this returns.
  if (!controls_) {
    common::StopEvent never;
    body(never);
    return true;
  }
  return controls_->start_worker("load_models", std::move(body));
}

void SettingsController::finish_model_load(uint64_t sequence, const QStringList& entries, const QString& error,
                                           const std::function<void(const QStringList&)>& done) {
  if (sequence != load_sequence_) return;  // a newer load will show its own list
  if (!error.isEmpty()) {
    log()->error("Model load error: {}", error);
    show_message(QStringLiteral("Model load error: %1").arg(error), QStringLiteral("error"));
    if (done) done({});
    return;
  }
  if (controls_) {
    controls_->set_available_models(entries);
    // A selection that is still in the new list is kept. The "Loading..." placeholder, or a model
    // that has gone from the list, gives way to the first entry.
    const QString selection = controls_->model_menu_text();
    if (!entries.contains(selection) || selection == QLatin1String("Loading...")) controls_->select_model(entries.first());
  }
  if (done) done(entries);
}

// ---------------------------------------------------------------------------
// Model change

SettingsController::ModelChange SettingsController::on_model_change(const QString& model_name,
                                                                    std::function<void()> done) {
  // Allows one change at a time. Updating the controls during a change can call back in here, and
  // such a call must not start a second change. The flag stays set until finish runs, which for
  // Auto Model is after the worker's result has been posted back.
  if (_model_change_in_progress) {
    log()->debug("Model change ignored during in-progress transition: {}", model_name);
    return ModelChange::Ignored;
  }
  const QString name = common::py_strip(model_name);
  if (name.isEmpty()) return ModelChange::Ignored;
  _model_change_in_progress = true;
  const auto report = [this](const QString& error) {
    log()->error("Model change error: {}", error);
    show_message(QStringLiteral("Model change error: %1").arg(error), QStringLiteral("error"));
  };
  // The flag is cleared before done is called, so that done may itself start another model change.
  const auto finish = [this, done] {
    _model_change_in_progress = false;
    if (done) done();
  };

  if (name == auto_model()) {
    // The number is taken here and not on the worker, so the order of changes is the order of the
    // user's choices, whatever order the workers run in. Keys lent for an earlier resolution are
    // dropped at the same time.
    const uint64_t generation = begin_change(true);
    log()->info("Model change requested: {}", name);
    auto body = [this, generation, report, finish](const common::StopEvent&) {
      common::Result<QString> outcome = common::Err(QStringLiteral("not resolved"));
      try {
        outcome = refresh_for(generation, true, true);
      } catch (const std::exception& e) {
        outcome = common::Err(QString::fromUtf8(e.what()));
      }
      const QString error = outcome ? QString() : outcome.error();
      // The error message and the end of the change share one post, so the message appears before
      // done runs.
      post([report, finish, error] {
        if (!error.isEmpty()) report(error);
        finish();
      });
    };
    if (!controls_) {
      common::StopEvent never;
      body(never);
      return ModelChange::Applied;
    }
    // Once the worker has started, its body ends the resolution itself. If none starts, the body
    // never runs, so the number must be withdrawn here; otherwise an older resolution could wait
    // for it until its time limit.
    if (controls_->start_worker("auto_model_change", std::move(body))) return ModelChange::Pending;
    // The window is shutting down: nothing more can be resolved.
    end_resolution(generation);
    finish();
    return ModelChange::Ignored;
  }

  try {
    // Raising generation_ under the lock makes Auto Model resolutions still in flight stale, so
    // that they cannot replace the named model afterwards. The lock covers only the try block and
    // is released before the controls, the message and done are reached.
    std::lock_guard lock(change_mutex_);
    ++generation_;
    config::clear_runtime_provider_api_keys();
    log()->info("Model change requested: {}", name);
    apply_named_model_locked(name);
  } catch (const std::exception& e) {
    report(QString::fromUtf8(e.what()));
    finish();
    return ModelChange::Applied;
  }
  if (controls_) controls_->apply_model_limits(name);
  show_message(QStringLiteral("Model changed to: %1").arg(name));
  finish();
  return ModelChange::Applied;
}

// The caller must hold change_mutex_, so that the engine's model and the saved ai_model change
// together with respect to a finishing Auto Model resolution.
void SettingsController::apply_named_model_locked(const QString& name) {
  log()->info("Setting AI engine model to: {}", name);
  if (engine_) engine_->set_model_name(name);
  _persist_effective_ai_model_if_changed(name);
  if (name.isEmpty()) return;
  const auto record = config::get_settings_manager().settings();
  const auto has_entry = [&name](const config::SettingMap& map) {
    return map.is_object() && map.contains(name.toStdString());
  };
  // Stored limits, including ones the user has chosen, are left alone only when both maps have an
  // entry for the model.
  if (has_entry(record->model_context_lengths) && has_entry(record->model_max_tokens)) return;
  // Both halves from the recommendation, also the one that was stored.
  const config::ModelLimits recommended = _get_recommended_model_limits(name);
  _persist_model_limits_if_changed({{name, recommended.context_length}}, {{name, recommended.max_tokens}});
}

// ---------------------------------------------------------------------------
// Auto Model

uint64_t SettingsController::begin_change(bool clear_runtime_keys) {
  // Raising the number and registering it happen under one lock. A resolution that finds itself
  // overtaken by an Auto Model change therefore also finds the newer number in resolving_ and can
  // wait for it. With generation_ at 4, the new change is registered and returned as 5.
  std::lock_guard lock(change_mutex_);
  if (clear_runtime_keys) config::clear_runtime_provider_api_keys();
  resolving_.insert(++generation_);
  return generation_;
}

// Must follow every begin_change, whatever the outcome, since overtaken resolutions wait for the
// newer numbers to leave the set.
void SettingsController::end_resolution(uint64_t generation) {
  std::lock_guard lock(change_mutex_);
  resolving_.erase(generation);
  resolved_cv_.notify_all();
}

// Without controls there is no selection that could contradict Auto Model, so it counts as
// selected.
bool SettingsController::auto_model_selected() const {
  return !controls_ || controls_->selected_model() == auto_model();
}

// Resolves on the calling thread and may block for as long as the service takes, plus the wait for
// a newer resolution. Failures are logged and not thrown; the caller then gets the model the
// engine already has, or an empty name without an engine.
QString SettingsController::refresh_auto_model_runtime(bool announce, bool apply_ui, bool clear_runtime_keys) {
  const uint64_t generation = begin_change(clear_runtime_keys);
  try {
    common::Result<QString> outcome = refresh_for(generation, announce, apply_ui);
    if (outcome) return *outcome;
    log()->error("Auto Model refresh failed: {}", outcome.error());
  } catch (const std::exception& e) {
    log()->error("Auto Model refresh failed: {}", e.what());
  }
  return engine_ ? engine_->model_name() : QString();
}

// Uses the saved ai_model when it can answer without a lent key, else the default model. A blank
// setting gives the default; a hosted model is kept only if its provider has a saved key.
QString SettingsController::local_model() const {
  QString model = common::py_strip(config::get_setting_string("ai_model", QString()));
  if (model.isEmpty()) model = QString::fromLatin1(engine::kDefaultModelName);
  // `ai_model` follows the model in effect, so it may name a hosted model
  // whose key was only lent: without a key of its own that model cannot
  // answer, and the local default stands in.
  if (const auto provider = hosted_provider_of(model); provider && !has_saved_key(*provider)) {
    log()->info("Auto Model local fallback {} has no saved {} key; using {}", model, *provider,
                engine::kDefaultModelName);
    model = QString::fromLatin1(engine::kDefaultModelName);
  }
  return model;
}

// Leaves the lent key fields unset, so refresh_for installs no runtime key for a local result. The
// fallback temperature is passed on for a stored value that cannot be used.
SettingsController::Resolution SettingsController::local_resolution(const QString& model,
                                                                    double temperature_fallback) const {
  Resolution r;
  r.model = model;
  const config::ModelLimits limits = config::get_effective_model_limits(model);
  r.context_length = limits.context_length;
  r.max_tokens = limits.max_tokens;
  r.temperature = engine::normalize_temperature(stored_temperature(), temperature_fallback);
  return r;
}

// Only works out a result: the engine and the settings are left untouched until refresh_for has
// checked that the result is still wanted. The order is the local model if the remote profile is
// switched off, then the profile, then the local default.
SettingsController::Resolution SettingsController::resolve_auto_model() const {
  if (!config::get_setting_bool("remote_auto_model_enabled", true)) {
    Resolution r = local_resolution(local_model(), 0.1);
    log()->info("Auto Model remote override disabled; using local model: {}", r.model);
    r.notices.push_back({QStringLiteral("Auto Model selected - using local model: %1").arg(r.model)});
    return r;
  }
  try {
    const auto service = controls_ ? controls_->auto_model_service() : nullptr;
    const std::optional<engine::AutoModelConfig> config = service ? service->get_config() : std::nullopt;
    // An empty configuration is treated like a missing one and leads to the local fallback below.
    if (config && !config->empty) {
      Resolution r;
      const QString remote_model = common::py_strip(config->default_model.value_or(QString()));
      // A profile without a model name still supplies limits and a temperature for the local
      // model.
      r.model = remote_model.isEmpty() ? local_model() : remote_model;
      bool key_missing = false;
      if (const auto provider = engine::auto_model_key_provider(r.model)) {
        const bool saved = has_saved_key(*provider);
        std::optional<engine::LentProviderKey> lent;
        // Caught separately, because in the outer handler a failed key request would discard the
        // whole profile, even where a saved key could serve the model.
        try {
          lent = service->get_api_key_info(*provider);
        } catch (const std::exception& e) {
          log()->warn("Remote provider key fetch failed for {}: {}", *provider, e.what());
        }
        // A lent key takes precedence over a saved one, and a blank lent key counts as none. Only
        // when both are lacking is the profile's model given up for the local one.
        if (lent && !common::py_strip(lent->api_key).isEmpty()) {
          r.lent_key_provider = *provider;
          r.lent_key = lent->api_key;
          r.lent_key_id = lent->api_key_id;
        } else if (!saved) {
          log()->warn(
              "Remote model {} requires {} API key but neither local nor remote key is available (guest_mode={}). "
              "Falling back to local model.",
              r.model, *provider, python_bool(config->guest_mode));
          r.model = local_model();
          key_missing = true;
          r.notices.push_back(
              {config->guest_mode
                   ? QStringLiteral("Auto Model guest config only returned model metadata. %1 key not available, "
                                    "using local model: %2")
                         .arg(*provider, r.model)
                   : QStringLiteral("API key missing for %1, using local model: %2").arg(*provider, r.model),
               turn::MessageType::Warning});
        } else {
          log()->info("Auto Model remote key unavailable for {}; using persisted local key as fallback", *provider);
        }
      }
      // Fields missing from the profile get 16000 tokens of context and 4096 output tokens; the
      // stored temperature stands in for an unusable one.
      r.context_length = config->default_context_length.value_or(16000);
      r.max_tokens = config->default_max_tokens.value_or(4096);
      r.temperature = engine::normalize_temperature(config->default_temperature, stored_temperature());
      log()->info("Auto Model profile: model={}, context_length={}, max_tokens={}, temperature={:.2f}", r.model,
                  r.context_length, r.max_tokens, r.temperature);
      // The fallback's own notice stays readable: a second one would replace
      // it on the status line at once.
      if (!key_missing)
        r.notices.push_back({QStringLiteral("Auto Model selected - using model profile: %1").arg(r.model)});
      return r;
    }
    log()->warn("Remote config failed, using local fallback");
    // A refused service address is named: it will not heal by asking again.
    if (const QString refusal = service ? service->address_refusal() : QString(); !refusal.isEmpty()) {
      Resolution r = local_resolution(local_model(), 0.1);
      r.notices.push_back({QStringLiteral("Auto Model: %1; using local default: %2").arg(refusal, r.model),
                           turn::MessageType::Warning});
      return r;
    }
  } catch (const std::exception& e) {
    log()->error("Remote config fetch failed: {}, using local fallback", e.what());
  }
  // Reached when there was no usable configuration and no refusal to report, or when an exception
  // ended the attempt.
  Resolution r = local_resolution(local_model(), 0.1);
  r.notices.push_back({QStringLiteral("Auto Model selected - using local default: %1").arg(r.model)});
  return r;
}

// Resolves, then applies the result if change number generation is still the newest. The number
// must come from begin_change. When overtaken, it returns the model in effect and applies nothing.
common::Result<QString> SettingsController::refresh_for(uint64_t generation, bool announce, bool apply_ui) {
  // Ends the resolution on each way out, exceptions included. It is declared before the lock, so
  // its destructor runs after the lock is released, which it needs because end_resolution takes
  // the same mutex.
  struct Ended {
    SettingsController* self;
    uint64_t generation;
    ~Ended() { self->end_resolution(generation); }
  } ended{this, generation};
  // Done before taking the lock, so that a slow service does not hold up a named model change. The
  // price is that the result may be stale, hence the check that follows.
  Resolution r = resolve_auto_model();
  {
    std::unique_lock lock(change_mutex_);
    // The number shows that another change has begun; the selection shows that the user has left
    // Auto Model even if that change has not taken its number yet.
    if (generation != generation_ || !auto_model_selected()) {
      log()->debug("Auto Model result for {} dropped: a newer model change began", r.model);
      // A newer Auto Model resolution is on its way (an account change, a
      // turn): the model in effect is the one it sets. Only newer ones are
      // waited for, so overtaken resolutions never wait for each other. A
      // change to a named model is in effect already.
      if (!resolved_cv_.wait_for(lock, kOvertakenResolutionWait, [this, generation] {
            // With 5, 6 and 7 in flight, 5 waits for 6 and 7, 6 waits for 7 alone, and 7 applies
            // its result. After a named change there is no newer number in the set, so the wait
            // ends at once.
            return resolving_.upper_bound(generation) == resolving_.end() || !auto_model_selected();
          }))
        log()->warn("Auto Model: the newer resolution has not ended; going on with the model in effect");
      return engine_ ? engine_->model_name() : r.model;
    }
    try {
      // The key goes in before the model is set, so the engine is not switched to a hosted model
      // whose lent key is still absent.
      if (r.lent_key_provider) {
        config::set_runtime_provider_api_key(*r.lent_key_provider, r.lent_key, r.lent_key_id);
        log()->info("Runtime provider key enabled for Auto Model provider: {}", *r.lent_key_provider);
      }
      if (engine_) {
        engine_->set_model_name(r.model);
        log()->info("AI engine model set to: {}", r.model);
      }
      set_setting(QStringLiteral("remote_auto_model_temperature"), engine::round_to_hundredths(r.temperature));
      // The limits are stored under the real model name and also under the Auto Model entry,
      // because the controls are asked for limits by the menu's text.
      _persist_model_limits_if_changed({{r.model, r.context_length}, {auto_model(), r.context_length}},
                                       {{r.model, r.max_tokens}, {auto_model(), r.max_tokens}});
      // Saves the resolved model and not the Auto Model entry; local_model reads this value back
      // as its first candidate.
      _persist_effective_ai_model_if_changed(r.model);
    } catch (const std::exception& e) {
      return common::Err(QString::fromUtf8(e.what()));
    }
  }
  if (apply_ui && controls_) {
    // This may be running on a worker, so the controls are touched only through a post. The
    // selection can change before the post runs, which is why it is tested again inside.
    post([this] {
      // Shown only while "Auto Model" is still the selection.
      if (controls_->model_menu_text() != auto_model()) return;
      controls_->apply_model_limits(auto_model());
      controls_->refresh_model_controls(auto_model());
    });
  }
  if (announce) show_notices(std::move(r.notices));
  return r.model;
}

void SettingsController::show_notices(std::vector<Notice> notices) {
  if (notices.empty()) return;
  // One post for the whole list keeps the notices together and in order.
  post([this, notices = std::move(notices)] {
    for (const Notice& notice : notices) show_message(notice.text, turn::message_type_name(notice.type));
  });
}

// With controls, fn runs later on the UI thread, so whatever it captures must outlive this call;
// without them it runs before this returns.
void SettingsController::post(std::function<void()> fn) {
  if (controls_) controls_->post_to_window(std::move(fn));
  else fn();
}

// ---------------------------------------------------------------------------
// Stores and conversions

bool SettingsController::_persist_model_limits_if_changed(const LimitUpdates& context_updates,
                                                          const LimitUpdates& max_token_updates) {
  // The first pass merges into a copy purely to learn whether anything differs, which spares a
  // write when nothing does. The second pass merges again into the live record, so the copy is
  // never written back over newer values.
  config::SettingsManager& manager = config::get_settings_manager();
  {
    // Nothing to write when the record already holds every value.
    config::EditorSettings current = *manager.settings();
    const bool ctx_changed = merge_limits(current.model_context_lengths, context_updates);
    const bool max_changed = merge_limits(current.model_max_tokens, max_token_updates);
    if (!ctx_changed && !max_changed) return false;
  }
  // One edit of the live record: a change made meanwhile by another writer
  // is kept.
  return manager.edit_record([&](config::EditorSettings& record) {
    merge_limits(record.model_context_lengths, context_updates);
    merge_limits(record.model_max_tokens, max_token_updates);
  });
}

bool SettingsController::_persist_effective_ai_model_if_changed(const QString& model_name) {
  const QString name = common::py_strip(model_name);
  // Both names are compared without surrounding whitespace, so a difference in padding alone
  // causes no write. True is returned only after a write.
  if (name.isEmpty() || name == common::py_strip(config::get_setting_string("ai_model", QString()))) return false;
  set_setting(QStringLiteral("ai_model"), name.toStdString());
  log()->info("Effective ai_model synced to: {}", name);
  return true;
}

config::ModelLimits SettingsController::_get_recommended_model_limits(const QString& model_name) {
  return config::get_recommended_model_limits(model_name);
}

int64_t SettingsController::context_label_to_tokens(const QString& label) {
  return engine::context_label_to_tokens(label);
}

int64_t SettingsController::max_tokens_label_to_tokens(const QString& label) {
  return engine::max_tokens_label_to_tokens(label);
}

QStringList SettingsController::get_context_length_labels() { return engine::context_length_labels(); }

QStringList SettingsController::get_max_tokens_labels() { return engine::max_tokens_labels(); }

QString SettingsController::context_tokens_to_label(int64_t tokens) { return engine::context_tokens_to_label(tokens); }

QString SettingsController::max_tokens_tokens_to_label(int64_t tokens) {
  return engine::max_tokens_tokens_to_label(tokens);
}

// Shared guard for the selector methods: nothing happens without controls, and standard exceptions
// stop here. A non-empty prefix shows the failure to the user; an empty one, used by the display
// refreshes, only logs it. The prefix must not be null.
void SettingsController::on_controls(const char* failure_prefix,
                                     const std::function<void(ModelControlsPort&)>& fn) {
  if (!controls_) return;
  try {
    fn(*controls_);
  } catch (const std::exception& e) {
    if (*failure_prefix) {
      show_message(QString::fromUtf8(failure_prefix) + QString::fromUtf8(e.what()), QStringLiteral("error"));
    } else {
      log()->debug("Limit display failed: {}", e.what());
    }
  }
}

void SettingsController::apply_context_selector_for_model(const QString& model_name) {
  on_controls("Context selector error: ", [&](ModelControlsPort& c) { c.apply_context_limit(model_name); });
}

void SettingsController::apply_max_tokens_selector_for_model(const QString& model_name) {
  on_controls("Max tokens selector error: ", [&](ModelControlsPort& c) { c.apply_max_tokens_limit(model_name); });
}

void SettingsController::on_context_length_change_combined(const QString& selected_value) {
  on_controls("Context change error: ", [&](ModelControlsPort& c) { c.choose_context_length(selected_value); });
  // Runs even when the choice failed, since on_controls has caught the exception, so the selector
  // returns to the limit that applies.
  update_context_length_display();
}

void SettingsController::on_max_tokens_change_combined(const QString& selected_value) {
  on_controls("Max tokens change error: ", [&](ModelControlsPort& c) { c.choose_max_tokens(selected_value); });
  update_max_tokens_display();
}

void SettingsController::update_context_length_display() {
  // Takes the model from the menu's text, so while Auto Model is selected the limit requested is
  // the one for that entry and not for the resolved model.
  on_controls("", [](ModelControlsPort& c) { c.apply_context_limit(c.model_menu_text()); });
}

void SettingsController::update_max_tokens_display() {
  on_controls("", [](ModelControlsPort& c) { c.apply_max_tokens_limit(c.model_menu_text()); });
}

// ---------------------------------------------------------------------------
// Provider keys and discovery

void SettingsController::attach_add_models_menu(std::unique_ptr<AddModelsMenu> menu) { add_models_ = std::move(menu); }

void SettingsController::show_add_models_menu() {
  // Does nothing until attach_add_models_menu has supplied a menu.
  if (add_models_) add_models_->show_add_models_menu();
}

}  // namespace zelo::ui::controllers
