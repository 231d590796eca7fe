/*
 * Keeps one process-wide table from share id to that share's current and retired secrets, plus one
 * mask built from all of them. A publish that changes a share's list builds a new mask under the
 * registry's mutex and swaps it in, so snapshots already handed out stay as they were.
 */
#include "core/common/held_secrets.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace zelo::common {

namespace {

struct Holding {
  QStringList current;
  std::deque<QString> retired;  // oldest first
};

struct Registry {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Holding> holdings;
  std::shared_ptr<const SecretMask> mask = std::make_shared<const SecretMask>();

  void rebuild_locked() {
    auto next = std::make_shared<SecretMask>();
    for (const auto& [id, holding] : holdings) {
      for (const QString& secret : holding.current) next->add(secret);
      for (const QString& secret : holding.retired) next->add(secret);
    }
    mask = std::move(next);
  }
};

Registry& registry() {
  // Never destroyed: shares of objects that outlive main's locals may still
  // go away during exit.
  static Registry* const instance = new Registry();
  return *instance;
}

}  // namespace

HeldSecretShare::HeldSecretShare() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  id_ = r.next_id++;
  r.holdings[id_];
}

HeldSecretShare::~HeldSecretShare() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.holdings.find(id_);
  if (it == r.holdings.end()) return;
  const bool held_any = !it->second.current.isEmpty() || !it->second.retired.empty();
  r.holdings.erase(it);
  // A share that held nothing added nothing to the mask, so the rebuild is skipped.
  if (held_any) r.rebuild_locked();
}

void HeldSecretShare::publish(const QStringList& secrets) {
  QStringList kept;
  for (const QString& secret : secrets) {
    // The length is tested without outer white space, but the secret is kept untrimmed: " abcde "
    // counts as 5 and is dropped.
    if (secret.trimmed().size() >= kMinHeldSecretChars && !kept.contains(secret)) kept << secret;
  }
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Holding& holding = r.holdings[id_];
  if (holding.current == kept) return;
  for (const QString& old : holding.current) {
    if (kept.contains(old)) continue;
    // Taking out an earlier copy first keeps each secret once and makes it the newest, so a 33rd
    // distinct one pushes out the oldest.
    holding.retired.erase(std::remove(holding.retired.begin(), holding.retired.end(), old), holding.retired.end());
    holding.retired.push_back(old);
    if (holding.retired.size() > static_cast<size_t>(kRetiredPerShare)) holding.retired.pop_front();
  }
  for (const QString& now : kept) {
    // A secret held again must not also use up a retired place.
    holding.retired.erase(std::remove(holding.retired.begin(), holding.retired.end(), now), holding.retired.end());
  }
  holding.current = kept;
  r.rebuild_locked();
}

std::shared_ptr<const SecretMask> held_secret_mask() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.mask;
}

}  // namespace zelo::common
