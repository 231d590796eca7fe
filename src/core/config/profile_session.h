#pragma once
// The signed-in account kept for later starts: the account record and the
// session token (the token lives in the protected store like every token
// and is never shown in full). The account dialog keeps it; the
// model-configuration client reads only the token.
//
// The composition root chooses the process-wide store: the application's is
// SavedProfileSessionStore; the null one holds no session. Stores are read
// from any thread.
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/services/slot_key.h"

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

// The slot of the process-wide account session store in the application services.
extern const services::SlotKey<ProfileSessionStore> kProfileSessionStoreSlot;

// The process-wide store, as chosen by the composition root.
std::shared_ptr<ProfileSessionStore> profile_session_store();

}  // namespace zelo::config
