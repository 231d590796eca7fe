#pragma once
// The composition root: the one place that decides which concrete class
// fills each process-wide slot that has a choice (the key store, the
// account session store, the adaptive configuration's machine figures, the
// HTTP transport, the engine's rate limiter and input screener, the tool
// executor's web fetch, the batch processor's default terminal runner). The
// subsystems declare those slots without a default; the entry point
// composes its services here right after building them, and the test and
// benchmark set-ups compose theirs here too before putting in what a run
// needs instead.
//
// What is provided is built on first use, as any service is: composing
// starts nothing, so it may run before the application object exists.
#include <QString>
#include <memory>

namespace zelo::config {
class SavedProfileSessionStore;
}
namespace zelo::services {
class AppServices;
}

namespace zelo::app {

struct ComposedServices {
  // The saved account session, installed as the process-wide session store
  // (the account dialog keeps it; the model-configuration client reads it).
  std::shared_ptr<config::SavedProfileSessionStore> profile_sessions;
};

// Fills the choices of `services`; `app_dir` is the application folder.
ComposedServices compose_services(services::AppServices& services, const QString& app_dir);

}  // namespace zelo::app
