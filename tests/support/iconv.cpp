/*
 * Converts bytes by running the system's iconv program on a temporary input file and returning
 * what it writes to standard output. The UTF-8 helpers go through the same function.
 */
#include "support/iconv.h"

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include "support/hang_guard.h"
#include "support/temp_dir.h"

namespace zelo::test {

QByteArray iconv(const char* from, const char* to, const QByteArray& input) {
  TempDir dir;
  const QString in = dir.write(QStringLiteral("in"), input);
  QProcess process;
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QString::fromLatin1(from), QStringLiteral("-t"),
                                           QString::fromLatin1(to), in});
  // The wait takes milliseconds, so the guard of 120 seconds becomes 120000.
  const bool finished = process.waitForFinished(static_cast<int>(kHangGuard.count() * 1000));
  // EXPECT marks the test failed but lets it go on, so the output is returned even then.
  EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
      << "iconv -f " << from << " -t " << to << ": " << process.readAllStandardError().toStdString();
  return process.readAllStandardOutput();
}

QByteArray iconv_from_utf8(const char* to, const QString& text) { return iconv("UTF-8", to, text.toUtf8()); }

QString iconv_to_utf8(const char* from, const QByteArray& bytes) {
  return QString::fromUtf8(iconv(from, "UTF-8", bytes));
}

}  // namespace zelo::test
