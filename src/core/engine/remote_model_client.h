#pragma once
// The client of the maker's model-configuration service: which model "Auto
// Model" stands for (with its limits and temperature), a provider key lent
// from the service's pool for a turn, and a usage report after each call
// made with a lent key.
//
// Every request is a JSON POST to `remote_api_url` (trailing "/" removed)
// followed by "?action=<name>", with a 10-second bound on connecting and on
// waiting for the answer, sent once. The token is sent only over https, or
// over plain http to this machine: any other address (or one holding a user
// name or password) is refused before anything is sent, logged as a URL
// error, and never tried again. The settings are read again before each
// request into that call's own snapshot, so a changed address, identifier,
// account or guest setting applies at once and concurrent calls share no
// mutable state. The client never throws: failures are logged (the log
// "core.remote_model_client") and answered with nothing or false. Tokens
// reach the log only masked, one "*" per character or "empty"; lent keys
// never do.
//
// One process-wide instance (`get_remote_client`); `refresh_remote_client`
// replaces it, and a call in flight keeps the instance it started with.
// Calls block their thread; any thread may call.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/engine/providers/usage_reporter.h"
#include "core/engine/remote_model_config.h"
#include "core/services/slot_key.h"

namespace zelo::config {
class ProfileSessionStore;
}

namespace zelo::engine {

namespace http {
class HttpTransport;
}

class RemoteModelClient final : public providers::UsageReporter {
 public:
  static constexpr long kTimeoutMs = 10000;

  // The settings one request is made with.
  struct RuntimeSettings {
    QString api_url;  // trailing "/" removed; the built-in address when the setting is empty
    QString app_id;
    QString token;  // the account token (see _get_token)
    bool guest_mode_enabled = true;
    QString guest_token;  // trimmed
    bool auto_model_enabled = true;

    // The account token, else the guest token when guest mode is on, else
    // the empty text.
    QString token_sent() const;
    // No account token, guest mode on and the guest token is what is sent.
    bool guest_request() const;
  };

  // Null members: the process-wide transport and account session store.
  explicit RemoteModelClient(std::shared_ptr<http::HttpTransport> transport = nullptr,
                             std::shared_ptr<config::ProfileSessionStore> sessions = nullptr);

  // The configuration behind "Auto Model", or nothing (also, without a
  // request, when the setting `remote_auto_model_enabled` is off). A success
  // without `config` gives an empty record.
  std::optional<RemoteModelConfig> get_config();
  // A key lent for `provider` ("deepseek", "openai", ...), or nothing.
  std::optional<RemoteKeyInfo> get_api_key_info(const QString& provider);
  // Only the key of get_api_key_info.
  std::optional<QString> get_api_key(const QString& provider);
  // Reports one use of a lent key; `model` is "<provider>:<model id>". True
  // when the service confirmed it, false on any failure.
  bool report_usage(const QString& model, int64_t api_key_id, bool success = true) override;
  // With Auto Model off and `ai_model` set: `ai_model`; else the
  // configuration's default model, or nothing.
  std::optional<QString> get_default_model();
  // Why the configured address is refused ("the model-configuration service
  // address must use https ..."), or nothing when the token may go there.
  // Reads the setting; sends nothing.
  std::optional<QString> address_refusal() const;
  // The setting `remote_api_url` without trailing "/", else the built-in
  // address.
  static QString configured_api_url();

  RuntimeSettings _refresh_runtime_settings() const;
  // The setting `remote_api_token`; else the stored account session's token,
  // which is then stored as that setting (the settings keep it in the
  // protected store); else the empty text.
  QString _get_token() const;

 private:
  std::shared_ptr<http::HttpTransport> transport_;
  std::shared_ptr<config::ProfileSessionStore> sessions_;
};

// The slot of the process-wide model-configuration client in the application services.
extern const services::SlotKey<RemoteModelClient> kRemoteModelClientSlot;

// The process-wide client, built on first use.
std::shared_ptr<RemoteModelClient> get_remote_client();
// Replaces the process-wide client with a new one built from the current
// settings (called when the service settings or the signed-in account
// change).
void refresh_remote_client();

// "*" for each character of the token, or "empty".
QString mask_token(const QString& token);

}  // namespace zelo::engine
