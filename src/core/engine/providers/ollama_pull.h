#pragma once
// The command that pulls a model into the local Ollama server. The name
// comes from the user and ends up on a shell command line, so it is checked
// as a whole before anything is built: ASCII letters, digits, ".", "_",
// "-", "/" and ":" only, the first a letter or digit (so no option, blank,
// quotation mark, "$", line break or other character can reach the shell);
// the accepted name is then quoted for bash as well. Pure; any thread.
#include <QString>
#include <optional>

namespace zelo::engine::providers {

// Whether `name`, exactly as given (nothing trimmed), may be pulled.
bool is_valid_pull_name(const QString& name);

// "ollama pull '<name>'" for a valid name; nothing for any other.
std::optional<QString> ollama_pull_command(const QString& name);

}  // namespace zelo::engine::providers
