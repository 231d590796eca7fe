#pragma once
// The signed-in account of this installation and what signing in or out
// changes: the saved session (the user record in user_session.json, the
// token in the protected `remote_api_token` setting), the provider keys lent
// for the previous account (dropped), and the process-wide
// model-configuration client (renewed, so its next request carries the new
// token). Also the local checks of the sign-in and registration forms and
// the reading of the service's replies.
//
// The effects are injectable for tests; by default they are the process's
// own. UI thread (or any one thread at a time); nothing here blocks on the
// network. A failing session callback is ignored.
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/common/result.h"

namespace zelo::config {
class SavedProfileSessionStore;
}

namespace zelo::engine {

struct AccountEffects {
  // Default: drop every runtime provider key.
  std::function<void()> clear_runtime_keys;
  // Default: refresh_remote_client.
  std::function<void()> refresh_remote_client;
};

// Called after every sign-in and sign-out with the user and the token
// (nothing for both after a sign-out).
using SessionChanged =
    std::function<void(const std::optional<nlohmann::ordered_json>& user, const std::optional<QString>& token)>;

class AccountSession {
 public:
  // Loads the saved session.
  explicit AccountSession(std::shared_ptr<config::SavedProfileSessionStore> store, AccountEffects effects = {});

  const std::optional<nlohmann::ordered_json>& user() const { return user_; }
  const std::optional<QString>& token() const { return token_; }
  bool is_logged_in() const { return user_ && token_; }

  // After a successful sign-in: writes the file and the token, takes them
  // as the current session, drops the lent keys, renews the client and
  // calls `changed`. Stops at the first failure, writing "Failed to save
  // session: <reason>" to the log, and returns it.
  common::Result<void> store_session(const nlohmann::ordered_json& user, const QString& token,
                                     const SessionChanged& changed = {});
  // Removes the file and the token, forgets the session, drops the lent
  // keys, renews the client and calls `changed` with nothing. Never fails.
  void sign_out(const SessionChanged& changed = {});

 private:
  void apply_effects(const SessionChanged& changed);

  std::shared_ptr<config::SavedProfileSessionStore> store_;
  AccountEffects effects_;
  std::optional<nlohmann::ordered_json> user_;
  std::optional<QString> token_;
};

// The sign-in form's check: the user name trimmed and the password as typed
// must both be non-empty.
std::optional<QString> check_login_fields(const QString& username, const QString& password);
// The registration form's checks, in order; the first that fails.
std::optional<QString> check_registration_fields(const QString& username, const QString& email, const QString& password,
                                                 const QString& confirmation);

struct LoginOutcome {
  bool signed_in = false;
  nlohmann::ordered_json user;  // when signed in
  QString token;                // when signed in
  QString error;                // otherwise
};
LoginOutcome read_login_reply(const nlohmann::ordered_json& reply);

struct RegisterOutcome {
  bool registered = false;
  QString text;  // the message or the error
};
RegisterOutcome read_register_reply(const nlohmann::ordered_json& reply);

}  // namespace zelo::engine
