#pragma once
// The "Add Models" popup of the toolbar and what it opens: per provider the
// key dialog (Azure's endpoint settings, Anthropic's and Kimi's advanced
// records), the discovery of its models and, for the local server, the
// pull of a model and a test; then "Clear APIs" and "Clear Discoveries".
// Part of the settings controller, which owns it.
//
// Threads: the popup and the dialogs live on the UI thread. Every test,
// discovery, save and clear runs on a worker of the window (so a slow or
// silent provider never freezes the window; closing the window stops the
// worker, which ends its pending request), and its chat lines and menu
// changes come back to the UI thread in the order they were made. The pull
// only checks the typed name and hands the command to the shared terminal,
// on the UI thread. The logic is AddModelsOperations'; this class wires it
// to widgets.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/stop_event.h"

class QMenu;
class QWidget;

namespace zelo::engine::providers {
class AddModelsOperations;
class ProviderListings;
struct ProviderForm;
struct FormValues;
enum class FormAction;
}
namespace zelo::ui::dialogs {
class ProviderFormDialog;
}

namespace zelo::ui::controllers {

class ProviderMenuPort;

class AddModelsMenu final {
 public:
  AddModelsMenu(ProviderMenuPort& window, std::shared_ptr<engine::providers::ProviderListings> listings);
  // Closes the dialogs still open (their buttons would reach this object).
  ~AddModelsMenu();
  AddModelsMenu(const AddModelsMenu&) = delete;
  AddModelsMenu& operator=(const AddModelsMenu&) = delete;

  // --- live roads ---
  // Takes down the popup of an earlier showing, builds a new one and runs
  // it at the button.
  void show_add_models_menu();
  // The popup as show_add_models_menu builds it: one submenu per provider,
  // then a separator, "Clear APIs" and "Clear Discoveries".
  QMenu* build_add_models_menu(QWidget* parent);
  QMenu* models_menu() const;

  // The key dialog of a provider named by its display name.
  void _open_provider_api_dialog(const QString& provider);
  // Asks for a model name and pulls it into the local server.
  void _open_ollama_pull_dialog();
  // Tests the saved settings of a provider (display name or id, any case).
  void _test_provider_key(const QString& provider);
  void _discover_anthropic_models();
  void _discover_deepseek_models();
  void _discover_openai_models();
  void _discover_kimi_models();
  void _discover_xai_models();
  void _discover_google_models();
  void _discover_openrouter_models();
  void _discover_azure_deployments();
  void _discover_ollama_models();
  void _append_provider_models(const QString& provider, bool silent = false);
  void _clear_all_apis();
  void _clear_all_discoveries();

  // --- members no road calls ---
  // Keys go to the protected store and models to the window's list (never
  // to settings the record lacks). Messages are status messages.
  bool _has_api_key(const QString& provider) const;
  void _show_api_key_inline(const QString& provider);
  void _check_api_key_and_discover(const QString& provider);
  void _show_api_key_dialog_then_discover(const QString& provider);
  void _discover_and_add_provider(const QString& provider);
  void _refresh_model_menu_after_discovery(const QString& provider, const QStringList& new_models);
  void add_models_provider(const QString& provider);
  void append_provider_models(const QString& provider, bool silent = false);
  void open_ollama_pull_dialog();
  void open_provider_api_dialog(const QString& provider);
  void test_provider_key(const QString& provider);
  // These list on the caller's thread and return the ids without storing
  // them.
  QStringList discover_models_for_provider(const QString& provider);
  QStringList discover_anthropic_models();
  QStringList discover_deepseek_models();
  QStringList discover_openai_models();
  QStringList discover_kimi_models();
  QStringList discover_xai_models();
  QStringList discover_google_models();
  QStringList discover_openrouter_models();
  QStringList discover_ollama_models();
  QStringList discover_azure_deployments();

  // The dialog opened last, while it is open (tests).
  dialogs::ProviderFormDialog* open_dialog() const;

 private:
  class PostingPort;
  using Work = std::function<void(engine::providers::AddModelsOperations&, const common::StopEvent&)>;

  // Runs `work` on a worker of the window.
  void run(const std::string& name, Work work);
  void discover(const QString& provider_id);
  // Shows `form` over the window; `on_action` gets its buttons. While a
  // dialog of the same provider is open, that one is raised instead.
  void open_form(const engine::providers::ProviderForm& form,
                 std::function<void(engine::providers::FormAction, const engine::providers::FormValues&)> on_action);
  // A dormant dialog's save: the key through the store, then `then`.
  void save_dormant_key(const QString& provider_id, const QString& provider_name,
                        const engine::providers::FormValues& values, bool discover_after);
  void pull(bool announce);

  ProviderMenuPort& window_;
  std::shared_ptr<engine::providers::ProviderListings> listings_;
  std::unique_ptr<PostingPort> port_;
  std::unique_ptr<engine::providers::AddModelsOperations> ops_;
  QPointer<QMenu> _models_menu;
  QPointer<dialogs::ProviderFormDialog> open_dialog_;
  std::vector<QPointer<dialogs::ProviderFormDialog>> dialogs_;
};

}  // namespace zelo::ui::controllers
