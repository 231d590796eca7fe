/*
 * Gets a turn the open file's text, the code context cut from it and the reasoning result; the
 * turn engine calls in that order, and nothing from one step skips the later ones.
 */
#include "core/agent/turn_context_source.h"

#include "core/analysis/ai_editor_pipeline.h"
#include "core/engine/ai_engine.h"
#include "core/workspace/file_manager.h"

namespace zelo::agent {

std::optional<QString> StandardTurnContext::read_open_file(const QString& path) {
  if (!files_) return std::nullopt;
  // The open file is one the user chose; it may lie outside the project.
  common::Result<QString> text = files_->read_file(path, workspace::ReadOrigin::UserChosen);
  // The read error is dropped here; an empty file still returns an empty string, which the caller
  // tests separately.
  if (!text) return std::nullopt;
  return *text;
}

std::optional<PipelineContext> StandardTurnContext::pipeline_context(const QString& path, const QString& text,
                                                                     const QString& prompt) {
  const analysis::PipelineRequest request = analysis::create_ai_request_from_pipeline(path, text, prompt);
  if (!request.ok()) return std::nullopt;
  return PipelineContext{request.context, request.metadata};
}

nlohmann::ordered_json StandardTurnContext::process_pipeline_request(const QString& path, const QString& text,
                                                                     const QString& prompt) {
  // The "error" key makes gather_prompt_inputs discard this record, so it never reaches the prompt
  // as reasoning.
  if (!engine_) return {{"error", "Reasoning engine not available"}, {"request", prompt.toStdString()}};
  return engine_->process_pipeline_request(path, text, prompt);
}

}  // namespace zelo::agent
