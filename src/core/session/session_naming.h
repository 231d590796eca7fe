#pragma once
// The names of the session files in the application folder.
//
// A project's file is "{name}_{hash}_session.json" in `sessions/`: the name is
// the root folder's last component ("project" for a file-system or drive
// root), the hash the first 12 hex digits of the SHA-1 of the root's real path
// (on Windows lower-cased with backslashes, as paths compare there), so two
// folders of the same name get different files. The older "{name}_session.json"
// is read when the hashed file is missing and never written. Pure functions
// with an explicit platform flag; any thread.
#include <QString>

namespace zelo::session {

inline constexpr const char* kGlobalSessionFileName = "session.json";
inline constexpr const char* kSessionsFolderName = "sessions";

// The last component of the tidied root, or "project" when it has none.
QString project_session_name(const QString& root, bool windows);

// The file name of a project's session. `real_root` is the root with links
// resolved (Windows: as given; its case and separators are folded here).
QString project_session_file_name(const QString& root, const QString& real_root, bool legacy, bool windows);

// The path in `<app_dir>/sessions` for this machine's root (its real path
// resolved here; the root as given when it cannot be resolved).
QString project_session_file_path(const QString& app_dir, const QString& root, bool legacy = false);

}  // namespace zelo::session
