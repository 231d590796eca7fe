/*
 * Builds the validator under a once-flag; a constructor that throws leaves the flag unset, so the
 * next call retries.
 */
#include "core/completion/write_preflight_validator_slot.h"

namespace zelo::completion {

const analysis::CodeValidator& WritePreflightValidatorSlot::get_write_preflight_validator() {
  std::call_once(_once, [this] { _write_preflight_validator = std::make_unique<analysis::CodeValidator>(_python); });
  return *_write_preflight_validator;
}

}  // namespace zelo::completion
