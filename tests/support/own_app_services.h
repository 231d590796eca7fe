#pragma once
// Application services a test builds for itself on its own folder (the
// settings file there, provider keys and the token in the given store),
// current from construction to destruction. At the end the process's
// services are current again and their settings manager is once more the
// settings source. A window built on them is released first.
#include <QString>
#include <memory>

namespace zelo::config {
class SecretStore;
}
namespace zelo::services {
class AppServices;
class AppServicesScope;
}  // namespace zelo::services

namespace zelo::test {

class OwnAppServices {
 public:
  OwnAppServices(const QString& app_dir, std::shared_ptr<config::SecretStore> secrets);
  ~OwnAppServices();
  OwnAppServices(const OwnAppServices&) = delete;
  OwnAppServices& operator=(const OwnAppServices&) = delete;

 private:
  std::unique_ptr<services::AppServices> services_;
  std::unique_ptr<services::AppServicesScope> scope_;
};

}  // namespace zelo::test
