/*
 * Wires the provider menu and its dialogs to AddModelsOperations. A menu action or dialog button
 * calls a method here, and most of these pass a small piece of work to run(), which starts a
 * worker of the window. The operations answer through PostingPort, which posts each call back to
 * the UI thread. Pulling a model and the discover functions that return a list call the operations
 * directly on the caller's thread instead. Work started by run() uses the operations object
 * through a raw pointer, so this object has to outlive its workers.
 */
#include "ui/controllers/add_models_menu.h"

#include <QAction>
#include <algorithm>
#include <QMenu>
#include <QWidget>

#include "core/common/text_utils.h"
#include "core/config/provider_settings.h"
#include "core/engine/providers/add_models_operations.h"
#include "core/engine/providers/provider_catalog.h"
#include "core/engine/providers/provider_forms.h"
#include "core/engine/providers/provider_listings.h"
#include "core/logging/log.h"
#include "ui/controllers/provider_menu_port.h"
#include "ui/dialogs/provider_form_dialog.h"

namespace zelo::ui::controllers {

namespace {

using engine::providers::AddModelsOperations;
using engine::providers::find_provider;
using engine::providers::FormAction;
using engine::providers::FormValues;
using engine::providers::KeyEntry;
using engine::providers::ProviderForm;
using engine::providers::ProviderInfo;

std::shared_ptr<spdlog::logger> add_models_log() { return logging::get_logger("ui.add_models"); }

// Compared with the window's whole model list, so it has to equal the window's placeholder text
// exactly.
const QString kNoModelsFound = QStringLiteral("No Models Found");

turn::MessageType message_type(const QString& kind) { return turn::message_type_from_name(kind); }

}  // namespace

// What the operations tell the window: every call posted to the UI thread,
// in the order of the calls.
class AddModelsMenu::PostingPort final : public engine::providers::AddModelsPort {
 public:
  // The posted lambdas capture the window's address and copies of the arguments, not the port
  // itself. They therefore need the window to be alive when they run, but not the caller's
  // strings.
  explicit PostingPort(ProviderMenuPort& window) : window_(window) {}

  void chat_line(const QString& text, const QString& tag) override {
    window_.post_to_window([w = &window_, text, tag] { w->write_chat_line(text, tag); });
  }
  void status(const QString& text, const QString& kind) override {
    window_.post_to_window([w = &window_, text, kind] { w->show_status(text, message_type(kind)); });
  }
  void add_menu_entries(const QStringList& entries, std::function<void(int)> added) override {
    // The list is read inside the posted lambda, not before posting, so it includes menu changes
    // posted earlier, such as a clear.
    window_.post_to_window([w = &window_, entries, added = std::move(added)] {
      QStringList models = w->available_models();
      // The placeholder of an empty menu is no model.
      if (models == QStringList{kNoModelsFound}) models.clear();
      int count = 0;
      for (const QString& entry : entries) {
        // Blank entries and exact duplicates are skipped. Since accepted entries join `models` at
        // once, repeats within `entries` are caught too: a menu holding only the placeholder and
        // entries "a", "a", " " end as the list "a" with a count of 1.
        if (common::py_strip(entry).isEmpty() || models.contains(entry)) continue;
        models << entry;
        ++count;
      }
      // Written back even when nothing was added, so a list that held just the placeholder becomes
      // empty. The callback then runs on the UI thread, after the list is set, and also gets a
      // count of 0.
      w->set_available_models(models);
      if (added) added(count);
    });
  }
  void clear_menu_entries() override {
    window_.post_to_window([w = &window_] { w->set_available_models({}); });
  }
  void reload_model_menu() override {
    window_.post_to_window([w = &window_] { w->reload_model_menu(); });
  }
  // Handed over after the lines posted before it.
  bool run_in_terminal(const QString& command) override {
    window_.post_to_window([w = &window_, command] { w->run_in_terminal(command); });
    // True means the command was posted; the result is given before the terminal has received it.
    return true;
  }
  void refresh_explorer_burst() override {
    window_.post_to_window([w = &window_] { w->refresh_explorer_burst(); });
  }

 private:
  ProviderMenuPort& window_;
};

// A null `listings` is replaced by the engine's own listings. The operations are built on
// references to the listings and the port, so both members must stay declared before ops_: they
// are then constructed first and destroyed last.
AddModelsMenu::AddModelsMenu(ProviderMenuPort& window, std::shared_ptr<engine::providers::ProviderListings> listings)
    : window_(window),
      listings_(listings ? std::move(listings) : std::make_shared<engine::providers::EngineProviderListings>(nullptr)),
      port_(std::make_unique<PostingPort>(window)),
      ops_(std::make_unique<AddModelsOperations>(*listings_, *port_)) {}

// The dialogs' callbacks and the menu's actions capture `this`, so these widgets are deleted at
// once rather than with deleteLater. The QPointers are null for widgets that Qt has already
// deleted through their parent.
AddModelsMenu::~AddModelsMenu() {
  for (const QPointer<dialogs::ProviderFormDialog>& dialog : dialogs_) {
    if (dialog) delete dialog.data();
  }
  if (_models_menu) delete _models_menu.data();
}

QMenu* AddModelsMenu::models_menu() const { return _models_menu; }

dialogs::ProviderFormDialog* AddModelsMenu::open_dialog() const { return open_dialog_; }

// `work` runs on the worker thread, so it should carry copies of what it needs and leave widgets
// to the port. If the window refuses to start a worker, the work is dropped and only the log tells
// of it.
void AddModelsMenu::run(const std::string& name, Work work) {
  AddModelsOperations* ops = ops_.get();
  const bool started = window_.start_worker(name, [ops, work = std::move(work)](const common::StopEvent& stop) {
    work(*ops, stop);
  });
  if (!started) add_models_log()->warn("{} not started: the window is closing", name);
}

// ---------------------------------------------------------------------------
// The popup

QMenu* AddModelsMenu::build_add_models_menu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("add_models_menu"));
  menu->setTearOffEnabled(false);
  for (const ProviderInfo& provider : engine::providers::provider_catalog()) {
    QMenu* sub = menu->addMenu(provider.display_name);
    sub->setTearOffEnabled(false);
    // Copies for the lambdas below, which run when an action is chosen, long after this loop has
    // ended.
    const QString name = provider.display_name;
    const QString id = provider.id;
    // The kind of key entry picks the submenu: Pull offers pull, discovery and a test, Azure its
    // settings and deployments, and any other kind a key dialog and discovery. A new kind thus
    // gets the key dialog unless a case is added here.
    switch (provider.entry) {
      case KeyEntry::Pull:
        sub->addAction(QStringLiteral("Pull Model..."), [this] { _open_ollama_pull_dialog(); });
        sub->addAction(QStringLiteral("Discover Models"), [this] { _discover_ollama_models(); });
        sub->addAction(QStringLiteral("Test"), [this] { _test_provider_key(QStringLiteral("Ollama")); });
        break;
      case KeyEntry::Azure:
        sub->addAction(QStringLiteral("API Settings..."), [this, name] { _open_provider_api_dialog(name); });
        sub->addAction(QStringLiteral("Discover Deployments"), [this] { _discover_azure_deployments(); });
        break;
      default:
        sub->addAction(QStringLiteral("API Key..."), [this, name] { _open_provider_api_dialog(name); });
        sub->addAction(QStringLiteral("Discover Models"), [this, id] { discover(id); });
        break;
    }
  }
  menu->addSeparator();
  menu->addAction(QStringLiteral("Clear APIs"), [this] { _clear_all_apis(); });
  menu->addAction(QStringLiteral("Clear Discoveries"), [this] { _clear_all_discoveries(); });
  return menu;
}

void AddModelsMenu::show_add_models_menu() {
  if (_models_menu) {
    _models_menu->close();
    // Deletion waits for the event loop, because the old menu may still be running further up the
    // call stack when this is called again.
    _models_menu->deleteLater();
  }
  QWidget* button = window_.add_models_button();
  // Stored before the popup runs, so models_menu() already returns the new menu while it is open.
  // The button becomes its parent and deletes it if the button goes first, which clears the
  // QPointer.
  _models_menu = build_add_models_menu(button);
  window_.exec_popup(*_models_menu);
}

// ---------------------------------------------------------------------------
// Dialogs

void AddModelsMenu::open_form(const ProviderForm& form, std::function<void(FormAction, const FormValues&)> on_action) {
  // Drops the pointers to dialogs that have been deleted, so the list doesn't grow with every
  // dialog opened.
  dialogs_.erase(std::remove_if(dialogs_.begin(), dialogs_.end(), [](const auto& d) { return d.isNull(); }),
                 dialogs_.end());
  // One dialog per provider: each holds the provider's settings as they were
  // when it opened, and a second one's Save would write its stale copy over
  // what the first saved. The open one comes to the front instead.
  for (const QPointer<dialogs::ProviderFormDialog>& open : dialogs_) {
    // The match is on provider id and visibility, not on the kind of form: with a settings dialog
    // open for a provider, a request for its inline key form raises the settings dialog. The new
    // `form` and `on_action` are then discarded, and the open dialog keeps its own callback. A
    // hidden dialog doesn't block a new one.
    if (open && open->isVisible() && open->form().provider_id == form.provider_id) {
      open->raise();
      open->activateWindow();
      open_dialog_ = open;
      return;
    }
  }
  QWidget* button = window_.add_models_button();
  // Without a button there is no host window, and the dialog has no parent. The entry in dialogs_
  // lets the destructor delete it in either case.
  QWidget* host = button ? button->window() : nullptr;
  auto* dialog = new dialogs::ProviderFormDialog(host, form, std::move(on_action));
  dialogs_.emplace_back(dialog);
  open_dialog_ = dialog;
  dialog->show_modal(host);
}

void AddModelsMenu::_open_provider_api_dialog(const QString& provider) {
  const ProviderInfo* info = find_provider(provider);
  // Unknown and local providers have no key to enter, so the call ends without a message.
  if (!info || info->local) return;
  // The saved key fills the (masked) key field; the record the rest.
  const QString saved = config::get_provider_api_key(info->id).value_or(QString());
  const ProviderForm form = engine::providers::provider_key_form(*info, saved, config::get_provider_config(info->id));
  const QString name = info->display_name;
  // The lambda holds copies of the form and the name, since it runs after this method has
  // returned.
  open_form(form, [this, form, name](FormAction action, const FormValues& values) {
    if (action == FormAction::Test) {
      // The saved settings, not what is typed.
      _test_provider_key(name);
      return;
    }
    // The plan is worked out on the UI thread from the form as opened and the values entered; the
    // worker gets the finished plan and touches no dialog. Every action except Test ends up here.
    const engine::providers::SavePlan plan = engine::providers::plan_form_save(form, values);
    run("save_provider_settings", [plan](AddModelsOperations& ops, const common::StopEvent&) { ops.save(plan); });
  });
}

// Shared by the two pull entry points, which differ only in `announce`: true from the menu, false
// from open_ollama_pull_dialog. It uses no worker, as the operations merely pass a command on.
void AddModelsMenu::pull(bool announce) {
  dialogs::TextPromptRequest request;
  request.title = QStringLiteral("Ollama: Pull Model");
  request.prompt = QStringLiteral("Model name (e.g. qwen2.5:latest)");
  request.confirm_text = QStringLiteral("Pull");
  request.placeholder = QStringLiteral("qwen2.5:latest");
  const std::optional<QString> name = window_.ask_text(request);
  // No value means that the prompt gave no answer. An empty text is still a value and goes on to
  // pull_model.
  if (!name) return;
  ops_->pull_model(*name, announce);
}

void AddModelsMenu::_open_ollama_pull_dialog() { pull(true); }

// ---------------------------------------------------------------------------
// Test, discovery, menu, clearing

void AddModelsMenu::_test_provider_key(const QString& provider) {
  run("test_provider_key",
      [provider](AddModelsOperations& ops, const common::StopEvent& stop) { ops.test_provider(provider, stop); });
}

// Takes a catalog id, not a display name, and puts it into the worker's name: "kimi" runs as
// "discover_kimi".
void AddModelsMenu::discover(const QString& provider_id) {
  run("discover_" + provider_id.toStdString(),
      [provider_id](AddModelsOperations& ops, const common::StopEvent& stop) { ops.discover(provider_id, stop); });
}

void AddModelsMenu::_discover_anthropic_models() { discover(QStringLiteral("anthropic")); }
void AddModelsMenu::_discover_deepseek_models() { discover(QStringLiteral("deepseek")); }
void AddModelsMenu::_discover_openai_models() { discover(QStringLiteral("openai")); }
void AddModelsMenu::_discover_kimi_models() { discover(QStringLiteral("kimi")); }
void AddModelsMenu::_discover_xai_models() { discover(QStringLiteral("xai")); }
void AddModelsMenu::_discover_google_models() { discover(QStringLiteral("google")); }
void AddModelsMenu::_discover_openrouter_models() { discover(QStringLiteral("openrouter")); }
void AddModelsMenu::_discover_azure_deployments() { discover(QStringLiteral("azure")); }
void AddModelsMenu::_discover_ollama_models() { discover(QStringLiteral("ollama")); }

// Calls the operations' own append_provider_models, unlike the public append_provider_models
// below, which goes through add_models_for_provider although its worker has the same name.
void AddModelsMenu::_append_provider_models(const QString& provider, bool silent) {
  run("append_provider_models", [provider, silent](AddModelsOperations& ops, const common::StopEvent&) {
    ops.append_provider_models(provider, silent);
  });
}

void AddModelsMenu::_clear_all_apis() {
  run("clear_all_apis", [](AddModelsOperations& ops, const common::StopEvent&) { ops.clear_all_apis(); });
}

void AddModelsMenu::_clear_all_discoveries() {
  run("clear_all_discoveries",
      [](AddModelsOperations& ops, const common::StopEvent&) { ops.clear_all_discoveries(); });
}

// ---------------------------------------------------------------------------
// Members no road calls

bool AddModelsMenu::_has_api_key(const QString& provider) const { return ops_->has_api_key(provider); }

// Saves a key from one of the simple key forms and, with `discover_after`, then looks for the
// provider's models. Both steps share one worker, so discovery can't start before the key is
// stored.
void AddModelsMenu::save_dormant_key(const QString& provider_id, const QString& provider_name, const FormValues& values,
                                     bool discover_after) {
  // Read here on the UI thread; the worker receives a copy of the text.
  const QString key = values.text(QStringLiteral("api_key"));
  run("save_provider_key", [=](AddModelsOperations& ops, const common::StopEvent& stop) {
    // With no key nothing is saved, but a requested discovery still runs. The Skip-less path of
    // the required-key dialog relies on this when its field is left empty.
    if (key.isEmpty()) {
      if (discover_after) {
        ops.discover_and_add_provider(provider_name, stop);
      }
      return;
    }
    const QString saved_text = discover_after
                                   ? QStringLiteral("✅ Saved %1 API key - Discovering models...").arg(provider_name)
                                   : QString();
    // The save stands first in the condition, so it runs whether or not discovery was asked for.
    // If it fails, discovery is left out.
    if (ops.save_key_quietly(provider_id, provider_name, key, saved_text) && discover_after) {
      ops.discover_and_add_provider(provider_name, stop);
    }
  });
}

void AddModelsMenu::_show_api_key_inline(const QString& provider) {
  const ProviderInfo* info = find_provider(provider);
  if (!info || info->local) return;
  const QString id = info->id;
  // An empty key is turned away here, before save_dormant_key, which would otherwise go on to
  // discover without one. Only SaveAndDiscover leads to a discovery; other actions just save.
  open_form(engine::providers::inline_key_form(*info), [this, id, provider](FormAction action, const FormValues& values) {
    if (values.text(QStringLiteral("api_key")).isEmpty()) {
      window_.show_status(QStringLiteral("⚠️ Please enter an API key"), turn::MessageType::Warning);
      return;
    }
    save_dormant_key(id, provider, values, action == FormAction::SaveAndDiscover);
  });
}

// Local providers need no key and are discovered straight away. The others are discovered if a key
// is stored, and lead to the key dialog if not. An unknown name takes the same key check, as
// `info` is null for it.
void AddModelsMenu::_check_api_key_and_discover(const QString& provider) {
  const ProviderInfo* info = find_provider(provider);
  if (info && info->local) {
    _discover_and_add_provider(provider);
    return;
  }
  if (!_has_api_key(provider)) {
    _show_api_key_dialog_then_discover(provider);
    return;
  }
  _discover_and_add_provider(provider);
}

void AddModelsMenu::_show_api_key_dialog_then_discover(const QString& provider) {
  const ProviderInfo* info = find_provider(provider);
  // No key form can be built here, so the error is shown and discovery is tried all the same.
  if (!info || info->local) {
    window_.show_status(QStringLiteral("API key dialog error: unknown provider %1").arg(provider),
                        turn::MessageType::Error);
    _discover_and_add_provider(provider);
    return;
  }
  const QString id = info->id;
  open_form(engine::providers::required_key_form(*info),
            [this, id, provider](FormAction action, const FormValues& values) {
              // Skip goes to discovery and ignores whatever was typed.
              if (action == FormAction::Skip) {
                _discover_and_add_provider(provider);
                return;
              }
              // There is no return after the warning: save_dormant_key sees the empty key, saves
              // nothing and starts the discovery.
              if (values.text(QStringLiteral("api_key")).isEmpty()) {
                window_.show_status(QStringLiteral("⚠️ No API key provided for %1").arg(provider),
                                    turn::MessageType::Warning);
              }
              save_dormant_key(id, provider, values, true);
            });
}

void AddModelsMenu::_discover_and_add_provider(const QString& provider) {
  run("discover_and_add_provider", [provider](AddModelsOperations& ops, const common::StopEvent& stop) {
    ops.discover_and_add_provider(provider, stop);
  });
}

// Goes straight to the port, without the operations or a worker. The message is shown after the
// list has changed and counts just the new entries: two models of which one was already listed
// give "Added 1 models from ...".
void AddModelsMenu::_refresh_model_menu_after_discovery(const QString& provider, const QStringList& new_models) {
  port_->add_menu_entries(new_models, [w = &window_, provider](int added) {
    w->show_status(QStringLiteral("Added %1 models from %2").arg(added).arg(provider), turn::MessageType::Info);
  });
}

void AddModelsMenu::add_models_provider(const QString& provider) {
  run("add_models_provider", [provider](AddModelsOperations& ops, const common::StopEvent& stop) {
    ops.add_models_for_provider(provider, false, stop);
  });
}

// The flag is inverted on the way: the default `silent` of false passes true to
// add_models_for_provider, whereas add_models_provider passes false.
void AddModelsMenu::append_provider_models(const QString& provider, bool silent) {
  run("append_provider_models", [provider, silent](AddModelsOperations& ops, const common::StopEvent& stop) {
    ops.add_models_for_provider(provider, !silent, stop);
  });
}

void AddModelsMenu::open_ollama_pull_dialog() { pull(false); }

void AddModelsMenu::open_provider_api_dialog(const QString& provider) {
  const ProviderForm form = engine::providers::named_key_form(provider);
  const QString id = form.provider_id;
  // The action is ignored, so any button that reports here saves. An empty key or an id not in the
  // catalog ends the call without a message.
  open_form(form, [this, id, provider](FormAction, const FormValues& values) {
    const QString key = values.text(QStringLiteral("api_key"));
    if (key.isEmpty() || !find_provider(id)) return;
    run("save_provider_key", [id, provider, key](AddModelsOperations& ops, const common::StopEvent&) {
      ops.save_key_quietly(id, provider, key, QStringLiteral("Saved %1 API key").arg(provider));
    });
  });
}

// Uses test_provider_status, a different operation from the test_provider behind the menu's Test.
void AddModelsMenu::test_provider_key(const QString& provider) {
  run("test_provider_key_status", [provider](AddModelsOperations& ops, const common::StopEvent& stop) {
    ops.test_provider_status(provider, stop);
  });
}

// Runs to its end on the calling thread. The local stop event is never set, so closing the window
// can't cut the listing short, and a call from the UI thread holds it up meanwhile.
QStringList AddModelsMenu::discover_models_for_provider(const QString& provider) {
  const common::StopEvent never;
  return ops_->discover_models_for_provider(provider, never);
}

namespace {
// Shared by the list-returning functions below, each of which supplies its provider's id. As in
// discover_models_for_provider, the caller waits for the result and the stop event stays unset.
QStringList discover_now(AddModelsOperations& ops, const char* id) {
  const common::StopEvent never;
  return ops.discover_only(QString::fromLatin1(id), never);
}
}  // namespace

QStringList AddModelsMenu::discover_anthropic_models() { return discover_now(*ops_, "anthropic"); }
QStringList AddModelsMenu::discover_deepseek_models() { return discover_now(*ops_, "deepseek"); }
QStringList AddModelsMenu::discover_openai_models() { return discover_now(*ops_, "openai"); }
QStringList AddModelsMenu::discover_kimi_models() { return discover_now(*ops_, "kimi"); }
QStringList AddModelsMenu::discover_xai_models() { return discover_now(*ops_, "xai"); }
QStringList AddModelsMenu::discover_google_models() { return discover_now(*ops_, "google"); }
QStringList AddModelsMenu::discover_openrouter_models() { return discover_now(*ops_, "openrouter"); }
QStringList AddModelsMenu::discover_ollama_models() { return discover_now(*ops_, "ollama"); }
QStringList AddModelsMenu::discover_azure_deployments() { return discover_now(*ops_, "azure"); }

}  // namespace zelo::ui::controllers
