#pragma once
// The process-wide services of a test: composed as the application composes
// its own, then with what a test run needs instead: provider keys in memory
// (or in the given store) and no saved account session.
#include <memory>

namespace zelo::config {
class SecretStore;
}
namespace zelo::services {
class AppServices;
}

namespace zelo::test {

void compose_test_services(services::AppServices& services, std::shared_ptr<config::SecretStore> secrets = nullptr);

}  // namespace zelo::test
