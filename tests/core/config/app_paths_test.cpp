/*
 * Checks that the application folder follows ZELO_HOME and that a resource path leads into the
 * resources compiled into the program.
 */
#include "core/config/app_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace zelo::config;

TEST(AppPaths, AppDirFollowsZeloHome) {
  QTemporaryDir dir;
  const QByteArray old = qgetenv("ZELO_HOME");
  qputenv("ZELO_HOME", dir.path().toLocal8Bit());
  EXPECT_EQ(get_app_dir(), dir.path());
  // qgetenv gives an empty array for an unset variable, so that case is put back by unsetting.
  if (old.isEmpty())
    qunsetenv("ZELO_HOME");
  else
    qputenv("ZELO_HOME", old);
}

TEST(AppPaths, CompiledResourcesAreReachable) {
  const QString icon = get_resource_path("assets/icon.png");
  EXPECT_EQ(icon, ":/assets/icon.png");
  QFile f(icon);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().startsWith("\x89PNG"));
}
