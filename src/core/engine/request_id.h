#pragma once
// Ids of model requests: "req_" and the time in whole milliseconds since
// the epoch, moved one millisecond on when another request of the process
// already had that time, so that two requests never share an id.
#include <QString>

namespace zelo::engine {

QString next_request_id();

}  // namespace zelo::engine
