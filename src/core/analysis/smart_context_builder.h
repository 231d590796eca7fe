#pragma once
// Builds the minimal code context around one symbol of a file: its own
// lines, the imports it uses by module name and up to five related
// definitions (names it calls, names that match the message), kept within a
// token budget estimated at four characters per token.
#include <QString>
#include <QStringList>
#include <map>

#include "core/analysis/file_index.h"
#include "core/services/slot_key.h"

namespace zelo::analysis {

struct ContextChunk {
  QStringList imports;        // import entries the target code uses
  QString target_code;        // the target symbol's lines
  QStringList related_code;   // code of related definitions, one text each
  std::map<int, int> line_mapping;  // line in target_code (from 1) -> line in the file
  int total_tokens_estimate = 0;

  // "# Imports" / "# Target Code" / "# Related Code (for context)" sections.
  QString to_prompt() const;
  // {"imports", "target_code", "related_code"}: true when that part is not empty.
  nlohmann::ordered_json inclusion_flags() const;
};

class SmartContextBuilder {
 public:
  explicit SmartContextBuilder(int max_context_tokens = 4000);

  ContextChunk build_context(const QString& content, const CodeSymbol& target, const QStringList& imports,
                             const SymbolTable& symbols, const QString& message = {}) const;

  int max_context_tokens() const { return _max_context_tokens; }

  // The import entries whose module the code uses as "M." or "M(" (or
  // mentions as "from M"), in their order.
  static QStringList _find_used_imports(const QString& code, const QStringList& imports);
  // Names followed by "(" in the code, in order with repeats, without the
  // common built-ins.
  static QStringList _find_called_names(const QString& code);

 private:
  int _max_context_tokens;
};

// The slot of the process-wide context builder in the application services.
extern const services::SlotKey<SmartContextBuilder> kSmartContextBuilderSlot;

// The process-wide builder, created on the first call from its argument.
SmartContextBuilder& get_context_builder(int max_context_tokens = 4000);

}  // namespace zelo::analysis
