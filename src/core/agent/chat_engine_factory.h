#pragma once
// The one place where the window's chat engine is built.
//
// The optimised engine (reply cache, monitoring) is built first; when it
// cannot be built, the standard AIEngine is built instead and two notices
// say so. The notices are returned, not shown: the window writes them into
// the transcript once it exists. A standard engine that cannot be built is
// an error for the caller.
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "core/common/result.h"

namespace zelo::engine {
class AIEngine;
}
namespace zelo::workspace {
class FileManager;
}

namespace zelo::agent {

// A transcript line written before the transcript exists.
struct TranscriptNotice {
  QString text;
  QString tag;
  bool operator==(const TranscriptNotice&) const = default;
};

struct ChatEngineBuild {
  std::unique_ptr<engine::AIEngine> engine;
  std::vector<TranscriptNotice> notices;
};

// Builds an engine for (model name, file manager); throws when it cannot.
using EngineBuilder =
    std::function<std::unique_ptr<engine::AIEngine>(const QString& model_name, workspace::FileManager* file_manager)>;

// The optimised engine from `optimized` (create_optimized_engine when
// empty) with the notice "[SYSTEM] ✅ Using Optimized AI Engine"; when it
// throws or gives nothing, the standard engine from `standard` (AIEngine
// itself when empty) with the fallback notices. Err when the standard
// engine cannot be built.
common::Result<ChatEngineBuild> create_chat_engine(const QString& model_name, workspace::FileManager* file_manager,
                                                   const EngineBuilder& optimized = nullptr,
                                                   const EngineBuilder& standard = nullptr);

}  // namespace zelo::agent
