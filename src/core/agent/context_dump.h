#pragma once
// The "/context" dump: one transcript block showing what the model would
// be given with the next request (system prompt, the engine's read caches,
// the history window, the open file, the problems and the editor
// selection).
//
// A pure formatter over values the window gathers on the UI thread. Each
// source that can fail on its own carries its failure, and its section
// shows "(alınamadı: ...)" in its place while the others still show; a
// failure of the history section abandons the dump for one error line.
// Lengths and cuts count code points.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/common/result.h"

namespace zelo::agent {

struct ContextDumpCaches {
  QStringList read_files;
  QStringList failed_reads;
};

struct ContextDumpHistory {
  QString current_model;  // the toolbar's model
  QString effective_model;
  int64_t context_tokens = 0;
  int64_t history_window = 0;
  int64_t small_window = 0;
  std::optional<int> current_chat_index;
  // Every entry of the chat history in its stored form (role, content,
  // selected_text, images ...).
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
};

struct ContextDumpProblems {
  bool include_in_context = false;
  bool has_panel_manager = false;
  QString problems_text;  // at most 20 problems
};

struct ContextDumpInputs {
  common::Result<QString> system_prompt = QString();
  common::Result<ContextDumpCaches> caches = ContextDumpCaches{};
  common::Result<ContextDumpHistory> history = ContextDumpHistory{};
  std::optional<QString> current_file;
  // The current file's text, read through the file manager (asked only
  // with a current file).
  common::Result<QString> file_content = QString();
  common::Result<ContextDumpProblems> problems = ContextDumpProblems{};
  common::Result<QString> selected_text = QString();
};

struct ContextDump {
  QString text;
  QString tag;  // "system", or "error" when the dump was abandoned
};

ContextDump format_context_dump(const ContextDumpInputs& inputs);

}  // namespace zelo::agent
