#pragma once
// How the validation gates read project files: by the path as the request
// or the model wrote it, found without regard to letter case (the keys the
// gates compare are lower-case while Linux names are not, so "about.html"
// finds "About.html"), inside the project only. No value when there is no
// project, the path leads outside it, the name is ambiguous or the file
// cannot be read; an empty file is text. Any thread; never throws.
#include <QString>
#include <functional>
#include <optional>

namespace zelo::workspace {
class FileManager;
}

namespace zelo::completion {

std::optional<QString> read_project_file(workspace::FileManager* files, const QString& path);

// Whether the unblocked mode is on: the given switch, else the setting
// disable_orchestration_blocks (a failed read counts as off).
bool unblocked_mode_on(const std::function<bool()>& given);

// The answer of a yes/no port; false when there is none or it fails.
bool ask_port(const std::function<bool()>& port);

}  // namespace zelo::completion
