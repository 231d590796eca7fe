#pragma once
// Screening of text before the system acts on it.
//
// `sanitize` looks for signs of command injection, path traversal, SQL and
// script injection, secret leakage, system access and code execution (seven
// pattern categories, each with a threat level), and in text meant for a
// model for prompt-injection phrases; it grades the worst finding, cleans the
// text for its context (a file name, a path, a command) and logs what it
// found. Screening never fails on ordinary text: every finding is a result.
//
// The chat engine screens every message it sends (`sanitize_ai_input`) and
// only logs the verdict: the user's text always reaches the model
// unchanged. `validate_tool_call` is a plausibility check of a tool call's
// name and parameters, not a containment guard: paths stay confined by the
// file gateway.
//
// All patterns are compiled once, when the instance is built (ignoring
// case, "." matching line breaks, Unicode \w and \b); the instance has no
// state that changes afterwards, so any thread may use it.
#include <QRegularExpression>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "core/engine/engine_seams.h"
#include "core/engine/sanitization_result.h"
#include "core/protocol/tool_params.h"
#include "core/services/slot_key.h"

namespace zelo::engine {

// What the text is, which decides its cleaning.
enum class SanitizeContext { GENERAL, FILENAME, PATH, COMMAND, AI_PROMPT };
// "general", "filename", "path", "command", "ai_prompt".
QString sanitize_context_name(SanitizeContext context);
// Any other name is GENERAL.
SanitizeContext sanitize_context_from_name(const QString& name);

// Longest text the screening gives back, in characters.
inline constexpr qsizetype kMaxSanitizedLength = 100000;

// The tools validate_tool_call knows.
inline constexpr const char* kKnownTools[] = {"READ_FILE", "WRITE_FILE", "SEARCH_REPLACE", "TERMINAL", "WEB_SEARCH"};

class InputSanitizer final : public InputScreener {
 public:
  InputSanitizer();

  SanitizationResult sanitize(const QString& content, SanitizeContext context = SanitizeContext::GENERAL) const;
  // sanitize in the model-prompt context: (is safe, the result when it has
  // issues).
  AiInputScreening sanitize_ai_input(const QString& content) override;
  // (valid, issues): an unknown tool, an unsafe file_path, a TERMINAL
  // command graded high or critical, an unsafe WEB_SEARCH url.
  std::pair<bool, QStringList> validate_tool_call(const QString& tool_name,
                                                  const protocol::ToolParams& parameters) const;

  // Category name, level and pattern texts, in scanning order.
  struct Category {
    const char* name;
    ThreatLevel level;
    std::vector<const char*> patterns;
  };
  static const std::vector<Category>& DANGEROUS_PATTERNS();
  static const std::vector<const char*>& PROMPT_INJECTION_PATTERNS();
  // Words that mark a prompt as being about building a web page.
  static const std::vector<const char*>& WEB_AUTHORING_WORDS();

 private:
  struct CompiledCategory {
    QString name;
    ThreatLevel level;
    std::vector<QRegularExpression> patterns;
  };
  std::vector<CompiledCategory> categories_;
  std::vector<std::pair<QString, QRegularExpression>> injection_patterns_;
};

// The slot of the process-wide input sanitizer in the application services.
extern const services::SlotKey<InputSanitizer> kInputSanitizerSlot;

// The process-wide screener, created on first use.
std::shared_ptr<InputSanitizer> get_input_sanitizer();
inline std::shared_ptr<InputSanitizer> get_sanitizer() { return get_input_sanitizer(); }

// The same operations on the process-wide screener.
SanitizationResult sanitize_input(const QString& content, SanitizeContext context = SanitizeContext::GENERAL);
std::pair<bool, QStringList> validate_tool_call(const QString& tool_name, const protocol::ToolParams& parameters);

}  // namespace zelo::engine
