#pragma once
// Path arithmetic on project-relative paths written with "/" separators, as
// the request specification and its validator use them. Pure text functions:
// nothing here touches the file system.
#include <QString>

namespace zelo::requirements {

// Resolves "." and ".." segments and repeated slashes with "/" as separator,
// the way POSIX path normalisation does: an empty path gives ".", a leading
// ".." of a relative path is kept, ".." at the root of an absolute path is
// dropped, exactly two leading slashes are kept as they are.
QString posix_normpath(const QString& path);

// Joins `tail` to the folder `base` ("" means no folder); an absolute tail
// replaces the folder.
QString posix_join(const QString& base, const QString& tail);

// The folder part of a "/"-separated path ("" when it has none).
QString posix_dirname(const QString& path);

// The part after the last "/" (the whole text when there is none).
QString posix_basename(const QString& path);

// The part after the last "/" or backslash: the file name of a path or
// address written in either style.
QString any_sep_basename(const QString& path);

// The file name without its extension (Python os.path.splitext rules: a
// leading dot does not start an extension).
QString file_stem(const QString& file_name);

}  // namespace zelo::requirements
