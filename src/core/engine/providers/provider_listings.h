#pragma once
// The model listings of every provider behind one call, as discovery, the
// key test and the provider controller ask for them: a hosted provider's
// ids for its saved key (a network request of up to 20 s), or the local
// server's installed models. `stop` (none: never) ends a request early,
// with an empty list.
//
// The running system lists through its chat engine (EngineProviderListings);
// tests script the answers. Any thread; each call blocks its caller.
#include <QString>
#include <QStringList>

#include "core/common/result.h"
#include "core/common/stop_event.h"

namespace zelo::engine {
class AIEngine;
}

namespace zelo::engine::providers {

class ProviderListings {
 public:
  virtual ~ProviderListings() = default;
  // False when there is nothing to list with (no chat engine).
  virtual bool available() const = 0;
  // The ids of the hosted provider `provider_id` (Azure: its deployments),
  // or the text to show when the listing failed.
  virtual common::Result<QStringList> list_models(const QString& provider_id,
                                                  const common::StopEvent* stop = nullptr) = 0;
  // The local server's models; empty when it cannot be reached.
  virtual QStringList local_models(const common::StopEvent* stop = nullptr) = 0;
};

// What a listing is worth keeping: each id trimmed, blank ones and ones
// holding a control character (a line break would break the menu and the
// settings file's readers) dropped, each id once, in the listing's order.
struct UsableIds {
  QStringList ids;
  int dropped = 0;  // blank or broken ids
};
UsableIds usable_model_ids(const QStringList& listed);

// The listings of a chat engine (none: nothing is available).
class EngineProviderListings final : public ProviderListings {
 public:
  explicit EngineProviderListings(AIEngine* engine) : engine_(engine) {}
  bool available() const override { return engine_ != nullptr; }
  common::Result<QStringList> list_models(const QString& provider_id, const common::StopEvent* stop) override;
  QStringList local_models(const common::StopEvent* stop) override;

 private:
  AIEngine* engine_;
};

}  // namespace zelo::engine::providers
