#pragma once
// One tool call of a model reply that was complete (its closing tag had
// arrived) when the streaming extractor saw it.
#include <QString>

#include "core/protocol/tool_params.h"

namespace zelo::protocol {

struct StreamedToolCall {
  // The call's name attribute in upper case, not trimmed.
  QString tool_name;
  // Parameters by name as written; CDATA wrappers and Base64 payloads removed.
  ToolParams params;
  // Offset just behind the call's closing tag, counted in code points from
  // the start of the reply. The key by which a call is returned only once.
  qsizetype end_pos = 0;

  bool operator==(const StreamedToolCall& other) const {
    return tool_name == other.tool_name && params == other.params && end_pos == other.end_pos;
  }
};

}  // namespace zelo::protocol
