/*
 * Keeps the signed-in account in memory in step with the saved session, and turns form input and
 * service replies into plain outcomes. The constructor loads the stored user and token. Storing a
 * session writes to the store first and touches memory only once that worked, while signing out
 * clears memory whatever the store does; both then run the same effects. The reply readers change
 * no session themselves, so a caller passes the user and token of a good login on to
 * `store_session`.
 */
#include "core/engine/account_session.h"

#include <exception>

#include "core/config/provider_settings.h"
#include "core/config/saved_profile_session_store.h"
#include "core/engine/remote_model_client.h"
#include "core/logging/log.h"
#include "core/logging/qstring_format.h"

namespace zelo::engine {

using nlohmann::ordered_json;

namespace {

// A missing key and a value that is not a string both give an empty text, so callers test one
// condition.
QString text_field(const ordered_json& reply, const char* key) {
  auto it = reply.find(key);
  return it != reply.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Strict on the type: only a JSON `true` counts, so 1 or "true" reads as a failure.
bool succeeded(const ordered_json& reply) {
  auto it = reply.find("success");
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

AccountSession::AccountSession(std::shared_ptr<config::SavedProfileSessionStore> store, AccountEffects effects)
    : store_(std::move(store)), effects_(std::move(effects)) {
  // Empty effects are filled in here because `apply_effects` calls both without testing them, and
  // calling an empty std::function throws.
  if (!effects_.clear_runtime_keys) effects_.clear_runtime_keys = [] { config::clear_runtime_provider_api_keys(); };
  if (!effects_.refresh_remote_client) effects_.refresh_remote_client = [] { refresh_remote_client(); };
  const config::ProfileSession saved = store_->load_saved_profile_session();
  user_ = saved.user;
  token_ = saved.token;
}

common::Result<void> AccountSession::store_session(const ordered_json& user, const QString& token,
                                                   const SessionChanged& changed) {
  common::Result<void> stored = common::Ok();
  // A store that throws and one that returns an error end in the same log line and the same
  // returned failure.
  try {
    stored = store_->store_session(user, token);
  } catch (const std::exception& e) {
    stored = common::Err(QString::fromUtf8(e.what()));
  }
  if (!stored) {
    logging::get_logger("ui.profile")->error("Failed to save session: {}", stored.error());
    return stored;
  }
  // Reached only after a good save, so a failed one leaves the previous session current and its
  // keys in place.
  user_ = user;
  // A blank token is held as nothing, which makes `is_logged_in` false even with a user set.
  token_ = token.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(token.trimmed());
  apply_effects(changed);
  return common::Ok();
}

void AccountSession::sign_out(const SessionChanged& changed) {
  try {
    store_->clear_session();
  } catch (const std::exception&) {
    // Signing out never fails: the session is forgotten here all the same.
  }
  user_.reset();
  token_.reset();
  apply_effects(changed);
}

void AccountSession::apply_effects(const SessionChanged& changed) {
  // Keys lent for the previous account must not serve the new one, and the
  // client reads its token once: renew it so the next request presents the
  // current one.
  try {
    effects_.clear_runtime_keys();
    effects_.refresh_remote_client();
    // Called last, so a callback that sends a request at once already meets the renewed client. An
    // exception from an earlier effect skips it.
    if (changed) changed(user_, token_);
  } catch (const std::exception& e) {
    logging::get_logger("ui.profile")->warn("Session change not fully applied: {}", e.what());
  }
}

std::optional<QString> check_login_fields(const QString& username, const QString& password) {
  // The password is not trimmed: three spaces pass as a password but not as a user name.
  if (username.trimmed().isEmpty() || password.isEmpty())
    return QStringLiteral("Please enter both username and password");
  return std::nullopt;
}

std::optional<QString> check_registration_fields(const QString& username, const QString& email, const QString& password,
                                                 const QString& confirmation) {
  if (username.trimmed().isEmpty() || email.trimmed().isEmpty() || password.isEmpty())
    return QStringLiteral("Please fill all fields");
  if (password != confirmation) return QStringLiteral("Passwords do not match");
  // QString sizes count UTF-16 units, so one emoji outside the basic plane counts as two here and
  // in the user name check.
  if (password.size() < 4) return QStringLiteral("Password must be at least 4 characters");
  if (username.trimmed().size() < 4) return QStringLiteral("Username must be at least 4 characters");
  return std::nullopt;
}

LoginOutcome read_login_reply(const ordered_json& reply) {
  LoginOutcome outcome;
  if (!reply.is_object()) {
    outcome.error = QStringLiteral("Connection error: the reply is not a JSON object");
    return outcome;
  }
  if (!succeeded(reply)) {
    const QString error = text_field(reply, "error");
    outcome.error = error.isEmpty() ? QStringLiteral("Login failed") : error;
    return outcome;
  }
  auto user = reply.find("user");
  const QString token = text_field(reply, "token").trimmed();
  // A reply marked successful is still refused without a user object and a non-blank token, since
  // a session needs both.
  if (user == reply.end() || !user->is_object() || token.isEmpty()) {
    outcome.error = QStringLiteral("Connection error: the reply has no user or no token");
    return outcome;
  }
  outcome.signed_in = true;
  outcome.user = *user;
  outcome.token = token;
  return outcome;
}

RegisterOutcome read_register_reply(const ordered_json& reply) {
  if (!reply.is_object()) return {false, QStringLiteral("Connection error: the reply is not a JSON object")};
  if (succeeded(reply)) {
    const QString message = text_field(reply, "message");
    return {true, message.isEmpty() ? QStringLiteral("Registration successful! Check your email.") : message};
  }
  const QString error = text_field(reply, "error");
  return {false, error.isEmpty() ? QStringLiteral("Registration failed") : error};
}

}  // namespace zelo::engine
