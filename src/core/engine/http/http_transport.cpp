#include "core/engine/http/http_transport.h"

#include "core/engine/http/curl_transport.h"
#include "core/services/app_services.h"

namespace zelo::engine::http {

HttpResponse HttpTransport::send(const HttpRequest& request, const common::StopEvent* stop) {
  HttpResponse response;
  auto stream = open(request, stop);
  response.status = stream->status();
  response.headers = stream->headers();
  response.body = stream->read_all();
  response.stopped = stream->stopped();
  return response;
}

std::shared_ptr<HttpTransport> default_http_transport() {
  return services::current().http_transport.get([] { return std::make_shared<CurlTransport>(); });
}

}  // namespace zelo::engine::http
