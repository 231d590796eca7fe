#pragma once
// The update checker that asks the maker's update service over HTTP:
// "/api/update.php" on the origin of the setting `remote_api_url`, unless an
// address is given. A check is a GET with action=check and the version,
// answered within 10 seconds to connect and 10 to reply; the reply is handed
// on unchanged. Nothing is downloaded or run here.
//
// Never throws and logs nothing: every failure becomes a record with
// success false and the error text (no connection, a time-out after
// connecting, an error status "HTTP <n>", a reply that is not a JSON object,
// anything else). Checks block the calling thread; the start-up thread and a
// manual check may run at once.
#include <memory>

#include "core/engine/update_checker.h"

namespace zelo::engine {

namespace http {
class HttpTransport;
}

struct UpdateServiceOptions {
  // The service's address; empty: "/api/update.php" on the origin of
  // `remote_api_url` (read at each check).
  QString url;
  // Null: the process-wide transport.
  std::shared_ptr<http::HttpTransport> transport;
  long connect_timeout_ms = 10000;
  long reply_timeout_ms = 10000;
};

class HttpUpdateChecker final : public UpdateChecker {
 public:
  explicit HttpUpdateChecker(QString app_dir, UpdateServiceOptions options = {},
                             const common::Clock& clock = common::system_clock());

  nlohmann::ordered_json check_for_updates(const common::StopEvent* stop = nullptr) override;
  // The service's answer to a download request for `version` (success,
  // download_url, file_size), or a failure record. Nothing calls it yet.
  nlohmann::ordered_json get_download_url(const QString& version);

  // The address asked.
  QString update_api_url() const;

 private:
  UpdateServiceOptions options_;
};

// `path` on the origin (scheme, host, port) of the given model-configuration
// address; on the built-in service's origin when that address has no http(s)
// origin. The maker's other services (updates, accounts) live beside it.
QString service_url_for(const QString& remote_api_url, const QString& path);
// "/api/update.php" on that origin.
QString update_url_for(const QString& remote_api_url);

}  // namespace zelo::engine
