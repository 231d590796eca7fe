/*
 * Gives a test file helpers that resolve relative paths below one temporary folder; failed opens
 * for writing and failed links are reported as test failures, while a failed read is not.
 */
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace zelo::test {

TempDir::TempDir() : dir_(QDir::tempPath() + "/zelo-test-XXXXXX") {
  // Resolves symbolic links in the temporary path, so it matches paths that other code has
  // canonicalized.
  path_ = QFileInfo(dir_.path()).canonicalFilePath();
}

QString TempDir::file(const QString& relative) const { return QDir(path_).filePath(relative); }

QString TempDir::write(const QString& relative, const QByteArray& content) const {
  const QString p = file(relative);
  QDir().mkpath(QFileInfo(p).absolutePath());
  QFile f(p);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) ADD_FAILURE() << "cannot write " << p.toStdString();
  f.write(content);
  return p;
}

QByteArray TempDir::read(const QString& relative) const {
  QFile f(file(relative));
  // A file that cannot be opened reads as empty, just like an empty one; exists() tells a missing
  // file apart.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

bool TempDir::exists(const QString& relative) const { return QFileInfo::exists(file(relative)); }

void TempDir::link(const QString& target, const QString& relative) const {
  if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(file(relative)).constData()) != 0) {
    ADD_FAILURE() << "cannot link " << relative.toStdString();
  }
}

}  // namespace zelo::test
