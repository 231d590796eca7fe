/*
 * Maps each option type to its lower-case name; a value outside the enum gives "single".
 */
#include "core/tracking/question_request.h"

namespace zelo::tracking {

const char* option_type_value(OptionType type) {
  switch (type) {
    case OptionType::SINGLE: return "single";
    case OptionType::MULTIPLE: return "multiple";
    case OptionType::TEXT: return "text";
    case OptionType::CONFIRM: return "confirm";
  }
  return "single";
}

}  // namespace zelo::tracking
