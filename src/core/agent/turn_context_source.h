#pragma once
// Where the context blocks of a user's request come from: the text of the
// file open in the editor, the code context the pipeline cuts from it, the
// reasoning pre-pass, the current problems, and the refresh of the remote
// "Auto Model" configuration before a turn that uses it.
//
// StandardTurnContext reads the file through the file manager, cuts the code
// context with the pipeline, hands the reasoning pre-pass to the chat
// engine, and serves the problems and the Auto Model refresh it is given.
// Called on the turn's worker thread; failures are the caller's to log (it
// leaves the block out).
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelo::workspace {
class FileManager;
}
namespace zelo::engine {
class AIEngine;
}

namespace zelo::agent {

// The code context of the open file for a request.
struct PipelineContext {
  QString context;               // empty when nothing was found
  nlohmann::ordered_json metadata;  // target, action, strategy_used, ...
};

class TurnContextSource {
 public:
  virtual ~TurnContextSource() = default;
  // The open file's text; nothing when it cannot be read.
  virtual std::optional<QString> read_open_file(const QString& path) = 0;
  // The pipeline's code context, or nothing when the pipeline failed.
  virtual std::optional<PipelineContext> pipeline_context(const QString& path, const QString& text,
                                                          const QString& prompt) = 0;
  // The reasoning result ({"analysis", "reflection", "final_result"}), or a
  // record with "error".
  virtual nlohmann::ordered_json process_pipeline_request(const QString& path, const QString& text,
                                                          const QString& prompt) = 0;
  // The current problems as lines, at most `max_items`; empty when none.
  virtual QString problems_for_ai(int max_items) = 0;
  // Refreshes the remote Auto Model configuration (may block briefly).
  virtual void refresh_auto_model_runtime() = 0;
};

class StandardTurnContext final : public TurnContextSource {
 public:
  // `files` may be null (no file is read then); it must outlive this.
  // `refresh_auto_model` may be empty (no refresh then), so may `problems`
  // (no problems then). `engine` runs the reasoning pre-pass; null answers
  // "not available".
  explicit StandardTurnContext(workspace::FileManager* files, std::function<void()> refresh_auto_model = nullptr,
                               std::function<QString(int)> problems = nullptr, engine::AIEngine* engine = nullptr)
      : files_(files),
        refresh_auto_model_(std::move(refresh_auto_model)),
        problems_(std::move(problems)),
        engine_(engine) {}
  std::optional<QString> read_open_file(const QString& path) override;
  std::optional<PipelineContext> pipeline_context(const QString& path, const QString& text,
                                                  const QString& prompt) override;
  nlohmann::ordered_json process_pipeline_request(const QString& path, const QString& text,
                                                  const QString& prompt) override;
  QString problems_for_ai(int max_items) override { return problems_ ? problems_(max_items) : QString(); }
  void refresh_auto_model_runtime() override {
    if (refresh_auto_model_) refresh_auto_model_();
  }

 private:
  workspace::FileManager* files_;
  std::function<void()> refresh_auto_model_;
  std::function<QString(int)> problems_;
  engine::AIEngine* engine_;
};

}  // namespace zelo::agent
