/*
 * Strips blanks and lowers case before the name-table look-up, so " Light " gives light.
 */
#include "core/config/appearance_mode.h"

#include "core/common/text_utils.h"

namespace zelo::config {

AppearanceMode appearance_mode_from_text(const QString& text) {
  return common::from_name<AppearanceMode>(common::py_lower(common::py_strip(text))).value_or(AppearanceMode::dark);
}

}  // namespace zelo::config
