/*
 * Gathers a whole body by calling read() until it returns false.
 */
#include "core/engine/http/http_stream.h"

namespace zelo::engine::http {

std::string HttpStream::read_all() {
  std::string body;
  while (read(body)) {
  }
  return body;
}

}  // namespace zelo::engine::http
