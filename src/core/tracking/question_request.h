#pragma once
// A question with options put to the user by the model.
#include <QString>
#include <vector>

namespace zelo::tracking {

enum class OptionType { SINGLE, MULTIPLE, TEXT, CONFIRM };

// "single", "multiple", "text", "confirm".
const char* option_type_value(OptionType type);

struct UserOption {
  QString id;           // returned when the option is chosen
  QString label;        // button text
  QString description;  // shown under the button; may be empty
  QString emoji;        // shown before the label; may be empty

  bool operator==(const UserOption&) const = default;
};

struct QuestionRequest {
  QString question_id;  // "q_<milliseconds since the epoch>"
  QString question;
  std::vector<UserOption> options;  // empty for a text question
  OptionType option_type = OptionType::SINGLE;
  bool allow_multiple = false;  // true exactly for MULTIPLE
  int timeout_seconds = 300;
};

}  // namespace zelo::tracking
