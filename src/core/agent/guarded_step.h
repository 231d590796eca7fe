#pragma once
// Runs one step of a sequence whose failures are skipped: what the step
// throws is logged at debug level as "<what>: <error>" and the caller goes
// on with its next step (window start-up and shutdown, panel fan-outs, the
// send road's optional steps).
#include <exception>
#include <spdlog/spdlog.h>

namespace zelo::agent {

template <class Step>
void guarded(const char* what, Step&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    spdlog::debug("{}: {}", what, e.what());
  } catch (...) {
    spdlog::debug("{}: unknown error", what);
  }
}

}  // namespace zelo::agent
