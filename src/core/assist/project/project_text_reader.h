#pragma once
// Reading the user's project files for the project analysis: only regular
// files that lie inside the project are opened, so a pipe, a device, a
// socket or a link that leads out of the project is never opened (opening a
// pipe would block the caller; reading through a link out would analyse
// files that are not the project's).
//
// Threads: plain functions, any thread.
#include <QByteArray>
#include <QString>
#include <optional>

namespace zelo::assist::project {

// UTF-8 to text, dropping every byte that does not belong to a valid
// sequence (no replacement characters appear for them).
QString decode_utf8_dropping_invalid(const QByteArray& bytes);

// At most `max_bytes` bytes of the file at `path` (absolute, or relative to
// `canonical_root`, which must be canonical as workspace::canonical_path
// gives it). Nothing, with the reason in `error`, when the path is not
// inside `canonical_root` once links are resolved, is not a regular file,
// or cannot be read.
std::optional<QByteArray> read_project_file(const QString& canonical_root, const QString& path, qint64 max_bytes,
                                            QString* error = nullptr);

// The text of the same files (UTF-8, undecodable bytes dropped) up to
// `max_chars` characters (code points). The file is read only as far as
// those characters need, never more bytes than characters are still wanted,
// and decoded as it is read: a file over the limit costs the limit, not its
// size. `bytes_read`, when given, receives the number of bytes read.
std::optional<QString> read_project_text(const QString& canonical_root, const QString& path, qint64 max_chars,
                                         QString* error = nullptr, qint64* bytes_read = nullptr);

}  // namespace zelo::assist::project
