#pragma once
// What the "Add Models" popup and its dialogs do, without the widgets:
// testing a provider's saved settings, discovering its models, saving what
// a key dialog holds, adding models to the model menu, pulling a model into
// the local server, and clearing every key or every discovery.
//
// Each operation runs to its end on the calling thread; the window runs the
// ones that list or store on a worker of its own, so the window keeps
// answering while a provider takes its time (up to 20 s per listing). A
// listing honours the worker's stop event: once it is set the operation
// ends without another word. Everything the user sees goes through
// AddModelsPort, whose window side posts each call to the UI thread in the
// order of the calls.
//
// Keys: saved only through the protected store, and "saved" is written only
// after the store confirmed the key; a key never appears in a chat line, a
// status message or the log (a listing error that echoes it is masked by
// the engine). Store failures give the dialog's failure line with the
// store's reason.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/common/stop_event.h"
#include "core/engine/providers/provider_forms.h"
#include "core/engine/providers/provider_listings.h"

namespace zelo::engine::providers {

class AddModelsPort {
 public:
  virtual ~AddModelsPort() = default;
  // A chat line (ending with a line break) tagged "system", "error" or
  // "warning".
  virtual void chat_line(const QString& text, const QString& tag) = 0;
  // A short status message ("info", "warning" or "error").
  virtual void status(const QString& text, const QString& kind) = 0;
  // Appends each entry not yet in the model menu's list, in order, and
  // gives the menu the list; `added` gets the number appended (on the UI
  // thread).
  virtual void add_menu_entries(const QStringList& entries, std::function<void(int added)> added = nullptr) = 0;
  // Empties the model menu's list and the menu.
  virtual void clear_menu_entries() = 0;
  // Fills the model menu again as at start-up (and refreshes its controls).
  virtual void reload_model_menu() = 0;
  // Hands a command line to the shared terminal without waiting; false when
  // there is no terminal.
  virtual bool run_in_terminal(const QString& command) = 0;
  // Refreshes the explorer a few times over the next moments.
  virtual void refresh_explorer_burst() = 0;
};

class AddModelsOperations {
 public:
  AddModelsOperations(ProviderListings& listings, AddModelsPort& port) : listings_(listings), port_(port) {}

  // --- live roads ---
  // "Test": lists with the provider's saved settings and reports the count
  // ("System: OpenAI key OK. Models: 3", "System: Azure settings OK.
  // Deployments: 2", "System: Ollama OK. Models: 0") or the failure.
  // `provider` is a display name or id in any case.
  void test_provider(const QString& provider, const common::StopEvent& stop);
  // "Discover Models" / "Discover Deployments": lists, stores the ids as
  // the provider's discovered models and adds them to the menu. Nothing is
  // stored when the listing fails or holds no usable id.
  void discover(const QString& provider_id, const common::StopEvent& stop);
  // The menu addition: the provider's discovered models as menu entries,
  // else its suggestions. `provider` is named as given in the line.
  void append_provider_models(const QString& provider, bool silent = false);
  // A key dialog's Save, step by step (see SavePlan).
  void save(const SavePlan& plan);
  // Removes every provider key from the protected store (also entries this
  // run never read, and behind a write the keyring has not answered yet),
  // drops the lent keys and saves the settings; the records and the
  // discovered models stay. "All API keys cleared" only when the store
  // confirmed every removal. Otherwise it names the providers whose keys
  // the store kept, and, apart (a warning, not a failure), those whose
  // removal the keyring has not answered yet or that wait for a locked
  // keyring to be unlocked: the late answer takes the key out of the
  // settings when it comes; until then it is the key in use.
  void clear_all_apis();
  // Forgets every provider's discovered models and fills the menu again.
  void clear_all_discoveries();
  // The pull dialog's answer (blanks and tabs around it dropped): an empty
  // one does nothing; a name that is_valid_pull_name refuses runs nothing
  // and gets an error line; a valid one runs "ollama pull '<name>'" in the
  // shared terminal and refreshes the explorer.
  void pull_model(const QString& typed_name, bool announce = true);

  // --- members no road calls ---
  // True for Ollama; else when a key is saved for the provider or its
  // environment variable holds one.
  bool has_api_key(const QString& provider) const;
  // The provider's listing (status "Discovery error for {provider}: {e}"
  // and none when it fails).
  QStringList discover_models_for_provider(const QString& provider, const common::StopEvent& stop);
  // Lists without storing: status "Anthropic: 3 models discovered" ("Azure:
  // 2 deployments discovered"), or "Anthropic discovery failed: {e}" and
  // none.
  QStringList discover_only(const QString& provider_id, const common::StopEvent& stop);
  // The test as status messages ("✅ Anthropic: 3 models", "❌ {provider}
  // test failed: {e}", "Test not implemented for {provider}").
  void test_provider_status(const QString& provider, const common::StopEvent& stop);
  // Discovers and adds the ids to the menu: "Added {n} models from
  // {provider}" (or "Added {n} new models from {provider}" when
  // `report_new_only`).
  void add_models_for_provider(const QString& provider, bool report_new_only, const common::StopEvent& stop);
  // Discovers, stores and adds the ids as they are: "No models found for
  // {provider}. Check API key." (warning) or "Added {n} models from
  // {provider}".
  void discover_and_add_provider(const QString& provider, const common::StopEvent& stop);
  // Saves a key from one of the dormant dialogs with the status line
  // "✅ Saved {provider} API key" (or `saved_text`); false (with the
  // failure shown) when the store refused.
  bool save_key_quietly(const QString& provider_id, const QString& provider_name, const QString& key,
                        const QString& saved_text = QString());

 private:
  // One listing of a provider, local or hosted.
  struct Listing {
    bool stopped = false;  // the stop event ended it: say nothing
    std::optional<QString> error;
    UsableIds usable;
  };
  Listing list_ids(const ProviderInfo& provider, const common::StopEvent& stop);
  // A key saved through the store; the lines say so.
  bool save_key_step(const QString& provider_id, const SaveStep& step);
  bool save_record_step(const QString& provider_id, const SaveStep& step);
  void line(const QString& text, const QString& tag = QStringLiteral("system"));

  ProviderListings& listings_;
  AddModelsPort& port_;
};

}  // namespace zelo::engine::providers
