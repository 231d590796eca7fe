#pragma once
// A temporary folder for one test, removed afterwards; also the base of the
// temporary project fixture.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace zelo::test {

class TempDir {
 public:
  TempDir();
  // Absolute, canonical path of the folder.
  const QString& path() const { return path_; }
  // path()/relative
  QString file(const QString& relative) const;
  // Writes a file below the folder (creating parent folders); returns its path.
  QString write(const QString& relative, const QByteArray& content) const;
  QByteArray read(const QString& relative) const;
  bool exists(const QString& relative) const;
  // Makes a symbolic link at `relative` pointing to `target` (as given).
  void link(const QString& target, const QString& relative) const;

 private:
  QTemporaryDir dir_;
  QString path_;
};

// A test fixture with a temporary project folder.
class TempProjectTest : public ::testing::Test {
 protected:
  TempDir project;
};

}  // namespace zelo::test
