/*
 * Hands three completion-service calls to the attached validation repair and passes them on to the
 * wrapped services while the pointer is null. The repair is held as a plain pointer tested on each
 * call, so it must be detached before it is destroyed.
 */
#include "core/completion/repair_completion_services.h"

#include "core/completion/validation_repair.h"

namespace zelo::completion {

QString RepairCompletionServices::get_original_request_context() const {
  return repair_ ? repair_->_get_original_request_context() : rest().get_original_request_context();
}

bool RepairCompletionServices::is_active_validation_rewrite_target(const QString& path) const {
  return repair_ ? repair_->_is_active_validation_rewrite_target(path) : rest().is_active_validation_rewrite_target(path);
}

void RepairCompletionServices::schedule_validation_single_file_rewrite(const QString& path, const QString& reason) {
  if (repair_) {
    repair_->_schedule_validation_single_file_rewrite(path, reason);
  } else {
    rest().schedule_validation_single_file_rewrite(path, reason);
  }
}

}  // namespace zelo::completion
