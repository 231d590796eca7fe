#pragma once
// Which Problems rows belong to a removed file or folder. Paths are made
// canonical (absolute, "." and ".." folded, links resolved as far as they
// exist) and compared component by component, so a folder "src" holds
// "src/a.py" but not "src2/b.py". Case counts except under the Windows rule.
#include <QString>

namespace zelo::diagnostics {

// True when both name the same file. An empty path never matches; a path
// that cannot be made canonical is compared as written.
bool is_same_problem_file(const QString& a, const QString& b, bool windows = false);
// True when `file` is `folder` itself or lies anywhere below it.
bool is_problem_file_in_folder(const QString& file, const QString& folder, bool windows = false);

}  // namespace zelo::diagnostics
