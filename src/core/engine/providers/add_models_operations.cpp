/*
 * Runs the operations that list a provider's models, store them and add them to the menu, save or
 * clear keys, and start a local pull. Each listing passes through list_ids, which turns the local
 * and the hosted source into one Listing; callers look at its stopped flag first, then at the
 * error, then at the ids. Lasting state goes through the config functions, and what the user sees
 * goes through port_, as chat lines or as status messages. Discovered ids are stored before the
 * menu is filled, because append_provider_models reads them back from the settings.
 */
#include "core/engine/providers/add_models_operations.h"

#include "core/common/text_utils.h"
#include "core/config/provider_settings.h"
#include "core/config/secret_store.h"
#include "core/config/settings_manager.h"
#include "core/engine/model_selection_rules.h"
#include "core/engine/providers/ollama_pull.h"
#include "core/engine/providers/provider_catalog.h"
#include "core/engine/providers/provider_key_text.h"
#include "core/engine/providers/provider_log.h"
#include "core/protocol/plain_value.h"

namespace zelo::engine::providers {

namespace {

using nlohmann::ordered_json;

const QString kOllama = QStringLiteral("ollama");

// Control characters of a typed name shown readably in a chat line.
QString printable(const QString& text) {
  // A typed a, line break, b comes out as a\nb on one line, and any other control character
  // becomes "?". Halves of a surrogate pair are not in the control category, so characters outside
  // the basic plane pass unchanged.
  QString out;
  for (const QChar c : text) {
    if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\r')) out += QStringLiteral("\\r");
    else if (c == QLatin1Char('\t')) out += QStringLiteral("\\t");
    else if (c.category() == QChar::Other_Control) out += QLatin1Char('?');
    else out += c;
  }
  return out;
}

// Blanks and tabs around a typed name (line breaks stay and fail the check).
QString trim_blanks(const QString& text) {
  // The kept part is the range from start up to, not including, end. For two blanks, "a b" and a
  // tab, start stops at 2 and end at 5, which gives the 3 characters "a b". With nothing but
  // blanks start meets end, the second loop does not run and the result is empty.
  qsizetype start = 0, end = text.size();
  const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (start < end && blank(text.at(start))) ++start;
  while (end > start && blank(text.at(end - 1))) --end;
  return text.mid(start, end - start);
}

QStringList stored_model_ids(const QString& provider_id) {
  // An unreadable list counts as an empty one, so append_provider_models can still ask for menu
  // entries instead of failing.
  try {
    return protocol::plain_text_list(config::get_provider_models(provider_id));
  } catch (const std::exception& e) {
    provider_log()->debug("Discovered models of {} unreadable: {}", provider_id, e.what());
    return {};
  }
}

ordered_json json_list(const QStringList& ids) {
  // Begun as an array, since a default JSON value is null: an empty id list is thus stored as []
  // and not as null.
  ordered_json list = ordered_json::array();
  for (const QString& id : ids) list.push_back(common::to_utf8(id));
  return list;
}

}  // namespace

// The line break is added here, so callers pass their text without one.
void AddModelsOperations::line(const QString& text, const QString& tag) { port_.chat_line(text + '\n', tag); }

// ---------------------------------------------------------------------------
// Test and discovery

AddModelsOperations::Listing AddModelsOperations::list_ids(const ProviderInfo& provider,
                                                           const common::StopEvent& stop) {
  Listing out;
  QStringList listed;
  // A local listing yields only ids and no error, so out.error stays empty for a local provider
  // and callers see nothing worse than zero models.
  if (provider.local) {
    listed = listings_.local_models(&stop);
  } else {
    const common::Result<QStringList> result = listings_.list_models(provider.id, &stop);
    if (!result) out.error = one_line_error(result.error());
    else listed = *result;
  }
  // Read after the listing has returned, so a stop that came during the call is noticed. A listing
  // cut short may also carry an error or a partial list, which is why callers must test stopped
  // before anything else.
  out.stopped = stop.is_set();
  out.usable = usable_model_ids(listed);
  // Left-out ids are reported only in the log; the counts shown to the user are those of the
  // usable ids.
  if (out.usable.dropped > 0) {
    provider_log()->warn("{} listing: {} unusable model ids left out", provider.display_name, out.usable.dropped);
  }
  return out;
}

void AddModelsOperations::test_provider(const QString& provider, const common::StopEvent& stop) {
  const ProviderInfo* info = find_provider(provider);
  if (!info) {
    line(QStringLiteral("System: %1 test not implemented.").arg(provider));
    return;
  }
  const Listing listed = list_ids(*info, stop);
  if (listed.stopped) return;
  const auto count = listed.usable.ids.size();
  // The local case comes first and needs no error test, because list_ids sets none for it. Azure
  // has its own wording because its test covers settings and deployments, not just a key.
  if (info->local) {
    line(QStringLiteral("System: Ollama OK. Models: %1").arg(count));
  } else if (info->entry == KeyEntry::Azure) {
    if (listed.error) line(QStringLiteral("System: Azure test failed: %1").arg(*listed.error), QStringLiteral("error"));
    else line(QStringLiteral("System: Azure settings OK. Deployments: %1").arg(count));
  } else if (listed.error) {
    line(QStringLiteral("System: %1 key test failed: %2").arg(info->display_name, *listed.error),
         QStringLiteral("error"));
  } else {
    line(QStringLiteral("System: %1 key OK. Models: %2").arg(info->display_name).arg(count));
  }
}

void AddModelsOperations::discover(const QString& provider_id, const common::StopEvent& stop) {
  const ProviderInfo* info = find_provider(provider_id);
  if (!info) return;
  const QString& name = info->display_name;
  const QString noun = info->entry == KeyEntry::Azure ? QStringLiteral("deployments") : QStringLiteral("models");
  // Filled with the two-argument arg(), which replaces both places in one pass. An error text that
  // itself holds "%1" or "%2" is therefore shown as it is.
  const QString failed = QStringLiteral("System: %1 discover failed: %2");

  const Listing listed = list_ids(*info, stop);
  if (listed.stopped) return;
  if (listed.error) {
    line(failed.arg(name, *listed.error), QStringLiteral("error"));
    return;
  }
  const QStringList& ids = listed.usable.ids;
  // Tested before the store call, so an empty answer leaves the ids of an earlier discovery in
  // place.
  if (ids.isEmpty()) {
    line(QStringLiteral("System: %1 %2 list is empty.").arg(name, noun), QStringLiteral("error"));
    return;
  }
  // Must come before the menu step: append_provider_models takes its ids from the settings, not
  // from this listing. When the write fails, the menu is left alone too.
  if (!config::set_provider_models(info->id, json_list(ids))) {
    line(failed.arg(name, QStringLiteral("the settings file could not be written")), QStringLiteral("error"));
    return;
  }
  // Local ids are menu entries as they stand. Hosted ones are turned into entries by
  // append_provider_models, which writes its own chat line ahead of the one below.
  if (info->local) {
    port_.add_menu_entries(ids);
  } else {
    append_provider_models(info->id);
  }
  line(QStringLiteral("System: %1 %2 discovered: %3").arg(name, noun).arg(ids.size()));
}

void AddModelsOperations::append_provider_models(const QString& provider, bool silent) {
  // The lookup uses the trimmed, lower-case form, so " OpenAI " finds the list stored under
  // "openai", while the chat line keeps the name as it was given.
  const QString id = common::py_lower(common::py_strip(provider));
  if (id.isEmpty()) return;
  const QStringList entries = provider_menu_entries(id, stored_model_ids(id));
  if (!entries.isEmpty()) port_.add_menu_entries(entries);
  if (!silent) line(QStringLiteral("System: %1 models added to model menu.").arg(provider));
}

// ---------------------------------------------------------------------------
// Saving

bool AddModelsOperations::save_key_step(const QString& provider_id, const SaveStep& step) {
  const common::Result<void> saved = config::set_provider_api_key(provider_id, step.key);
  // Tested ahead of the general failure, because a pending answer is an error result as well and
  // would otherwise be shown as a refusal. Returning false keeps save from adding models for a key
  // that is not confirmed.
  if (config::secret_store_not_answered_yet(saved)) {
    // Not a failure: the keyring may still store the key, and the settings
    // take it in when it does.
    line(step.unanswered_line, QStringLiteral("warning"));
    return false;
  }
  if (!saved) {
    // The key is masked in the store's text as it came, before one_line_error reshapes it; after
    // reshaping, the key might no longer match. The failure line is only a prefix, so it has to
    // bring its own separator.
    line(step.failure_line + one_line_error(mask_secret(saved.error(), step.key)), QStringLiteral("error"));
    return false;
  }
  // "Saved" only when the key outlives the run.
  if (config::saved_provider_keys_persist()) {
    line(step.saved_line);
  } else {
    line(step.kept_line, QStringLiteral("warning"));
  }
  // Also true when the key lasts only for this run: it was accepted and can be used, so the caller
  // may go on to add the models.
  return true;
}

bool AddModelsOperations::save_record_step(const QString& provider_id, const SaveStep& step) {
  // A refusal is already decided when the plan arrives; the record is then not written and the
  // stored one stays as it was.
  if (step.refusal) {
    line(step.failure_line + *step.refusal, QStringLiteral("error"));
    return false;
  }
  if (!config::set_provider_config(provider_id, step.record)) {
    line(step.failure_line + QStringLiteral("the settings file could not be written"), QStringLiteral("error"));
    return false;
  }
  line(step.saved_line);
  return true;
}

void AddModelsOperations::save(const SavePlan& plan) {
  // Steps run in the order of the plan and do not depend on each other: after a refused record, a
  // following key step is still carried out. Models are added only after a key step that succeeded
  // and names a provider for it.
  for (const SaveStep& step : plan.steps) {
    if (step.kind == SaveStep::Kind::Record) {
      save_record_step(plan.provider_id, step);
      continue;
    }
    if (save_key_step(plan.provider_id, step) && step.add_models_as) {
      // The key is already stored at this point, so trouble with the menu goes to the log and
      // neither undoes the save nor ends the remaining steps.
      try {
        append_provider_models(*step.add_models_as);
      } catch (const std::exception& e) {
        provider_log()->debug("Adding the models of {} failed: {}", plan.provider_id, e.what());
      }
    }
  }
}

void AddModelsOperations::clear_all_apis() {
  try {
    // Every key entry the store may hold, also ones the app never read: the
    // removal is confirmed by the store or reported, never assumed.
    const config::SecretRemovalReport removed = config::get_settings_manager().remove_provider_api_keys();
    // The lent keys are dropped and the settings saved whatever the store answered; only the
    // wording below depends on the outcome.
    config::clear_runtime_provider_api_keys();
    config::save_settings();
    if (removed.done()) {
      line(QStringLiteral("System: All API keys cleared"));
      return;
    }
    // Refused and waiting removals are separate groups, so one run can write both an error and a
    // warning. The error names all owners that were refused but quotes the reason of the first one
    // only.
    if (!removed.refused.empty()) {
      line(QStringLiteral("System: Failed to clear APIs: the protected store still holds the keys of %1 (%2)")
               .arg(key_owner_names(removed.refused), one_line_error(removed.refused.begin()->second)),
           QStringLiteral("error"));
    }
    // others_waiting is a reason without an owner, for entries that cannot be named. With no named
    // owner the warning speaks of "API keys", with one of that owner's key, and with several it
    // lists them.
    if (removed.waiting.empty() && removed.others_waiting.isEmpty()) return;
    // Not a failure: the keyring may still remove them (it waits for its
    // prompt, or to be unlocked), and the settings take its answer in when
    // it comes; until then the keys stay in use.
    const QString whose = removed.waiting.empty()      ? QStringLiteral("API keys")
                          : removed.waiting.size() == 1 ? QStringLiteral("%1 API key").arg(key_owner_names(removed.waiting))
                                                        : QStringLiteral("API keys of %1").arg(key_owner_names(removed.waiting));
    const QString reason = removed.waiting.empty() ? removed.others_waiting : removed.waiting.begin()->second;
    // The test takes a result and not a text, so the reason is wrapped in an error again to choose
    // between the two hints.
    const QString after = config::secret_store_waits_for_unlock(common::Err(reason))
                              ? QStringLiteral("the keyring is locked — the removal is done once it is unlocked")
                              : QStringLiteral("the keyring has not answered yet — finish its prompt, then press "
                                               "Clear APIs again");
    line(QStringLiteral("System: %1 not cleared yet: %2").arg(whose, after), QStringLiteral("warning"));
  } catch (const std::exception& e) {
    line(QStringLiteral("System: Failed to clear APIs: %1").arg(common::from_utf8(e.what())), QStringLiteral("error"));
  }
}

void AddModelsOperations::clear_all_discoveries() {
  try {
    QStringList ids = hosted_key_providers();
    ids << kOllama;
    for (const QString& id : ids) config::set_provider_models(id, ordered_json::array());
    // The menu is filled again only after the stored lists are emptied and saved, so that the
    // refill cannot bring the forgotten ids back from the settings.
    port_.clear_menu_entries();
    config::save_settings();
    port_.reload_model_menu();
    line(QStringLiteral("System: All discovered models cleared"));
  } catch (const std::exception& e) {
    line(QStringLiteral("System: Failed to clear discoveries: %1").arg(common::from_utf8(e.what())),
         QStringLiteral("error"));
  }
}

// ---------------------------------------------------------------------------
// Pull

void AddModelsOperations::pull_model(const QString& typed_name, bool announce) {
  const QString name = trim_blanks(typed_name);
  if (name.isEmpty()) return;
  // No command exists for a refused name, so the terminal only gets text that ollama_pull_command
  // has built. The refusal shows the name through printable, which keeps a pasted line break from
  // splitting the chat line.
  const std::optional<QString> command = ollama_pull_command(name);
  if (!command) {
    line(QStringLiteral("System: \"%1\" is not a valid model name: use letters, digits, \".\", \"_\", \"-\", \"/\" "
                        "and \":\", beginning with a letter or digit.")
             .arg(printable(name)),
         QStringLiteral("error"));
    return;
  }
  if (announce) line(QStringLiteral("System: ollama pull %1").arg(name));
  // Without a terminal nothing was started, so there is nothing to refresh for.
  if (!port_.run_in_terminal(*command)) return;
  // The command was handed over without waiting and may still be running, hence several refreshes
  // over time and not a single one.
  if (announce) port_.refresh_explorer_burst();
}

// ---------------------------------------------------------------------------
// Members no road calls

bool AddModelsOperations::has_api_key(const QString& provider) const {
  try {
    const ProviderInfo* info = find_provider(provider);
    if (info && info->local) return true;
    // A name outside the catalog is still looked up in its trimmed, lower-case form, so a key
    // saved under such an id is found.
    const QString id = info ? info->id : common::py_lower(common::py_strip(provider));
    // A saved key made only of blanks counts as none. The environment is asked next, and only for
    // a known provider that has a variable name.
    if (!common::py_strip(config::get_provider_api_key(id).value_or(QString())).isEmpty()) return true;
    return info && !info->key_variable.isEmpty() && !qEnvironmentVariable(info->key_variable.toLatin1()).isEmpty();
  } catch (const std::exception&) {
    return false;
  }
}

QStringList AddModelsOperations::discover_models_for_provider(const QString& provider, const common::StopEvent& stop) {
  const ProviderInfo* info = find_provider(provider);
  if (!info) return {};
  const Listing listed = list_ids(*info, stop);
  // An empty result can mean an unknown provider, a stop, a failure or no usable ids. Callers that
  // need to tell a stop apart have to ask the stop event themselves.
  if (listed.stopped) return {};
  if (listed.error) {
    port_.status(QStringLiteral("Discovery error for %1: %2").arg(provider, *listed.error), QStringLiteral("error"));
    return {};
  }
  return listed.usable.ids;
}

QStringList AddModelsOperations::discover_only(const QString& provider_id, const common::StopEvent& stop) {
  const ProviderInfo* info = find_provider(provider_id);
  if (!info) return {};
  const Listing listed = list_ids(*info, stop);
  if (listed.stopped) return {};
  if (listed.error) {
    port_.status(QStringLiteral("%1 discovery failed: %2").arg(info->display_name, *listed.error),
                 QStringLiteral("error"));
    return {};
  }
  const auto count = listed.usable.ids.size();
  port_.status(info->entry == KeyEntry::Azure
                   ? QStringLiteral("Azure: %1 deployments discovered").arg(count)
                   : QStringLiteral("%1: %2 models discovered").arg(info->display_name).arg(count),
               QStringLiteral("info"));
  return listed.usable.ids;
}

void AddModelsOperations::test_provider_status(const QString& provider, const common::StopEvent& stop) {
  const ProviderInfo* info = find_provider(provider);
  if (!info) {
    port_.status(QStringLiteral("Test not implemented for %1").arg(provider), QStringLiteral("warning"));
    return;
  }
  const Listing listed = list_ids(*info, stop);
  if (listed.stopped) return;
  if (listed.error) {
    port_.status(QStringLiteral("❌ %1 test failed: %2").arg(provider, *listed.error), QStringLiteral("error"));
    return;
  }
  const auto count = listed.usable.ids.size();
  port_.status(info->entry == KeyEntry::Azure ? QStringLiteral("✅ Azure: %1 deployments").arg(count)
                                              : QStringLiteral("✅ %1: %2 models").arg(info->display_name).arg(count),
               QStringLiteral("info"));
}

void AddModelsOperations::add_models_for_provider(const QString& provider, bool report_new_only,
                                                  const common::StopEvent& stop) {
  const QStringList ids = discover_models_for_provider(provider, stop);
  // Ends without a message of its own, since a failed listing has already been reported by
  // discover_models_for_provider.
  if (stop.is_set() || ids.isEmpty()) return;
  const ProviderInfo* info = find_provider(provider);
  const QString id = info ? info->id : common::py_lower(common::py_strip(provider));
  QStringList entries;
  for (const QString& model : ids) entries << discovered_menu_entry(id, model);
  // The callback may run later on the UI thread, so it holds the port pointer and copies of the
  // values instead of this. The port has to outlive it; this object need not.
  auto* port = &port_;
  port_.add_menu_entries(entries, [port, provider, report_new_only, total = ids.size()](int added) {
    // With 10 ids found and 4 of them already in the menu, the two wordings give "Added 6 new
    // models" and "Added 10 models".
    port->status(report_new_only ? QStringLiteral("Added %1 new models from %2").arg(added).arg(provider)
                                 : QStringLiteral("Added %1 models from %2").arg(total).arg(provider),
                 QStringLiteral("info"));
  });
}

void AddModelsOperations::discover_and_add_provider(const QString& provider, const common::StopEvent& stop) {
  port_.status(QStringLiteral("Discovering %1 models...").arg(provider), QStringLiteral("info"));
  const QStringList ids = discover_models_for_provider(provider, stop);
  // A stop also yields an empty list, so without this test it would be reported as "No models
  // found".
  if (stop.is_set()) return;
  if (ids.isEmpty()) {
    port_.status(QStringLiteral("No models found for %1. Check API key.").arg(provider), QStringLiteral("warning"));
    return;
  }
  const ProviderInfo* info = find_provider(provider);
  if (info) config::set_provider_models(info->id, json_list(ids));
  auto* port = &port_;
  // The raw ids are added here, whereas add_models_for_provider builds its entries with
  // discovered_menu_entry. The number shown is that of entries newly appended, not of ids found.
  port_.add_menu_entries(ids, [port, provider](int added) {
    port->status(QStringLiteral("Added %1 models from %2").arg(added).arg(provider), QStringLiteral("info"));
  });
}

bool AddModelsOperations::save_key_quietly(const QString& provider_id, const QString& provider_name,
                                           const QString& key, const QString& saved_text) {
  // The outcomes are told apart in the same order as in save_key_step, pending before failed, but
  // are shown as status messages.
  const common::Result<void> saved = config::set_provider_api_key(provider_id, key);
  if (config::secret_store_not_answered_yet(saved)) {
    port_.status(QStringLiteral("%1 API key: %2").arg(provider_name, saved.error()), QStringLiteral("warning"));
    return false;
  }
  if (!saved) {
    port_.status(QStringLiteral("Failed to save %1 API key: %2")
                     .arg(provider_name, one_line_error(mask_secret(saved.error(), key))),
                 QStringLiteral("error"));
    return false;
  }
  port_.status(saved_text.isEmpty() ? QStringLiteral("✅ Saved %1 API key").arg(provider_name) : saved_text,
               QStringLiteral("info"));
  return true;
}

}  // namespace zelo::engine::providers
