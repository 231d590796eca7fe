#pragma once
// Where the application keeps its files.
//
// Application folder (writable per-machine state: settings, logs, sessions):
// $ZELO_HOME when set (tests, portable installs), else
// $XDG_DATA_HOME/zelo-ai-agent, else ~/.local/share/zelo-ai-agent.
// Read-only resources are compiled into the binary as Qt resources, so the
// resource folder is ":/".
#include <QString>

namespace zelo::config {

QString get_app_dir();
QString get_resource_dir();
// get_resource_dir() joined with a relative path ("assets/icon.png" ->
// ":/assets/icon.png"); the file need not exist.
QString get_resource_path(const QString& relative_path);

// Registers the compiled-in resources (":/..."). The resource data sits in
// the static core library, whose object files are linked only when referred
// to; this function is that reference. Idempotent; get_resource_path calls it.
void ensure_resources_registered();

// Creates the application folder when missing; false when it cannot be made.
bool ensure_app_dir();

}  // namespace zelo::config
