#pragma once
// The questions a reply puts to the user: ask_user_option calls, each with
// a `question` and an `options` JSON array of {"id", "label", "emoji",
// "description"}. Pure; the turn parses a finished reply on its worker
// thread and posts each question to the UI in reply order.
//
// The call's name is matched in any letter case; the two parameter tags
// and names are matched exactly, and each value runs to the nearest
// "</parameter>". A value comes out of a CDATA wrapper and out of a
// "[BASE64:...]" one (as a reply's misreadable values are written); a
// wrapper whose payload does not decode is kept as it stands. A call that
// lacks either parameter is passed over.
#include <QString>
#include <vector>

#include "core/common/result.h"
#include "core/tracking/question_request.h"

namespace zelo::agent {

struct InteractiveQuestion {
  QString question;  // trimmed
  // The buttons, in order: options without a usable id are left out; the
  // label is the button text ("{emoji} {label}" trimmed, or the id when
  // that is empty) and the emoji is folded into it.
  std::vector<tracking::UserOption> options;
  bool operator==(const InteractiveQuestion&) const = default;
};

// One entry per call that has both parameters: its question, or why its
// options could not be read (nothing of that call is shown).
std::vector<common::Result<InteractiveQuestion>> parse_interactive_calls(const QString& reply);

}  // namespace zelo::agent
