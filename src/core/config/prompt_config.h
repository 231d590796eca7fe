#pragma once
// One prompt template.
#include <QString>
#include <QStringList>

namespace zelo::config {

struct PromptConfig {
  QString name;         // display name, e.g. "Main System Prompt"
  QString description;
  QString category;     // "System", "Execution", "Continuation", "Terminal", "Tools", ...
  QString content;      // the template; "{identifier}" marks a placeholder
  bool is_active = true;    // inactive prompts are not used at run time
  bool is_editable = true;  // only editable prompts can be edited or deleted
  QStringList tags;

  bool operator==(const PromptConfig& other) const = default;
};

}  // namespace zelo::config
