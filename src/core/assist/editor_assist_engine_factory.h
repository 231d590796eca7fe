#pragma once
// The chat engine's assistance engines as they have landed: each method
// returns the real engine where one exists and the base class's stand-in
// otherwise. The window hands one to its engine (EngineDependencies).
//
// Today: completion (an engine of its own, separate from the editor's
// process-wide one, so that what the editor learns and what the chat engine
// is asked never share state or a lock).
#include "core/assist/assist_engines.h"

namespace zelo::assist {

class EditorAssistEngineFactory : public AssistEngineFactory {
 public:
  std::unique_ptr<CompletionEngine> make_completion_engine() override;
};

}  // namespace zelo::assist
