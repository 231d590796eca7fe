#pragma once
// A window's commands that only record what ran, by operation name (an
// operation with arguments records them after its name, space-separated).
// Header-only: the interface has no code of its own.
#include <QStringList>

#include "ui/window/window_commands.h"

namespace zelo::test {

class RecordingWindowCommands final : public ui::window::WindowCommands {
 public:
#define ZELO_RECORD_WINDOW_COMMAND(name) \
  void name() override { calls << QStringLiteral(#name); }
  ZELO_WINDOW_COMMANDS(ZELO_RECORD_WINDOW_COMMAND)
#undef ZELO_RECORD_WINDOW_COMMAND

  void split_editor(const QString& direction) override { calls << QStringLiteral("split_editor ") + direction; }
  void focus_editor(const QString& position) override { calls << QStringLiteral("focus_editor ") + position; }
  void open_recent_item(const QString& path, const QString& item_type) override {
    calls << QStringLiteral("open_recent_item %1 %2").arg(path, item_type);
  }

  QStringList calls;
};

}  // namespace zelo::test
