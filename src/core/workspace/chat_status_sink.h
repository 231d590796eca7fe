#pragma once
// Where status lines about file operations go: the chat transcript writer of
// the main window. It is called on the UI thread only; producers reach it
// through zelo::common::post_to_ui.
#include <QString>
#include <optional>

namespace zelo::workspace {

class ChatStatusSink {
 public:
  virtual ~ChatStatusSink() = default;
  // Writes `text` into the transcript with `tag` as its display style
  // ("error", "warning", "system", ...).
  virtual void _update_chat(const QString& text, const QString& tag,
                            const std::optional<QString>& message_id = std::nullopt) = 0;
};

}  // namespace zelo::workspace
