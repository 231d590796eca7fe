#pragma once
// The signed-in account kept for later starts: the account record and the
// session token (the token lives in the protected store like every token
// and is never shown in full). The account dialog keeps it; the
// model-configuration client reads only the token.
//
// The application installs SavedProfileSessionStore; without one the
// process-wide store is the null one, which holds no session. Stores are
// read from any thread.
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelo::config {

struct ProfileSession {
  std::optional<nlohmann::ordered_json> user;  // the account record
  std::optional<QString> token;                // never empty when present
};

class ProfileSessionStore {
 public:
  virtual ~ProfileSessionStore() = default;
  // The stored session; an empty one when none is stored. May throw when
  // the stored session cannot be read.
  virtual ProfileSession load_saved_profile_session() const = 0;
};

class NullProfileSessionStore final : public ProfileSessionStore {
 public:
  ProfileSession load_saved_profile_session() const override { return {}; }
};

// The process-wide store (the null one unless another was installed in the
// application services).
std::shared_ptr<ProfileSessionStore> profile_session_store();

}  // namespace zelo::config
