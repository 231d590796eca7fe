#pragma once
// The account session kept on this machine: the account record in
// user_session.json (in the application folder, the single field `user`) and
// the token only in the protected `remote_api_token` setting, which the
// model-configuration client reads as well.
//
// A session file from an older version may still carry a `token` field: on
// load it moves into the protected setting and the file is rewritten without
// it, so no token stays in a plain file.
//
// The token access is injectable for tests; by default it is the settings
// source. Loads may come from any thread; changes are serialised by a lock.
#include <QString>
#include <functional>
#include <mutex>

#include "core/common/result.h"
#include "core/config/profile_session.h"

namespace zelo::config {

inline constexpr const char* USER_SESSION_FILENAME = "user_session.json";
inline constexpr const char* DEVICE_ID_FILENAME = "device_id.txt";

struct SessionTokenAccess {
  std::function<QString()> read;
  // False when the value could not be stored (the protected store refused
  // it; the setting then keeps its earlier value).
  std::function<bool(const QString&)> write;
  // Whether a stored token outlives the run; empty: it does.
  std::function<bool()> persists;
};
// The protected `remote_api_token` setting.
SessionTokenAccess settings_token_access();

class SavedProfileSessionStore final : public ProfileSessionStore {
 public:
  explicit SavedProfileSessionStore(QString app_dir, SessionTokenAccess token = settings_token_access());

  // Never throws: an unreadable file, a file that is not an object or a
  // `user` that is not an object all read as no user.
  ProfileSession load_saved_profile_session() const override;
  // Stores the token, then writes the user-only file. A success only when
  // both are stored; otherwise the reason, and the earlier session (file and
  // token) is left as it was.
  common::Result<void> store_session(const nlohmann::ordered_json& user, const QString& token);
  // Whether the stored token outlives the run (false when the protected
  // store keeps it in memory only).
  bool token_persists() const;
  // Deletes the file (a failure is ignored) and empties the token.
  void clear_session();

  QString session_file() const;

 private:
  QString app_dir_;
  SessionTokenAccess token_;
  mutable std::mutex mutex_;
};

// The installation's id: the trimmed content of device_id.txt when it can be
// read and is not empty, else a new version-4 UUID written there atomically
// (a write failure is logged, so a later call makes another).
QString read_or_make_device_id(const QString& app_dir);

}  // namespace zelo::config
