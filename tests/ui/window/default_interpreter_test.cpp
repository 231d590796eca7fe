// The default interpreter's version for the status bar.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/window/default_interpreter.h"

namespace zelo::ui::window {
namespace {

// Checks how version text is parsed, how an environment is named and labelled, and how the live
// probe behaves. The first test uses only fixed strings and empty files in a temporary folder,
// while the second depends on the machine's own Python and is skipped where none is found.
TEST(DefaultInterpreter, VersionTextsAndVirtualEnvironments) {
  EXPECT_EQ(parse_python_version(QStringLiteral("Python 3.11.2\n")), QStringLiteral("3.11.2"));
  EXPECT_EQ(parse_python_version(QStringLiteral("Python 2.7\n")), QStringLiteral("2.7")) << "Python 2 on stderr";
  EXPECT_EQ(parse_python_version(QStringLiteral("bash: python: command not found")), QString());
  EXPECT_EQ(parse_python_version(QString()), QString());

  test::TempDir dir;
  const QString in_venv = dir.write(QStringLiteral("project/.venv/bin/python3"), "");
  // Both interpreters are empty files, so only their paths and this pyvenv.cfg, two levels above
  // python3, tell them apart.
  dir.write(QStringLiteral("project/.venv/pyvenv.cfg"), "home = /usr/bin\n");
  const QString plain = dir.write(QStringLiteral("usr/bin/python3"), "");
  EXPECT_EQ(venv_name_of(in_venv), QStringLiteral(".venv"));
  // Without a pyvenv.cfg the expected name is still "venv", so a non-empty name does not prove a
  // virtual environment.
  EXPECT_EQ(venv_name_of(plain), QStringLiteral("venv"));
  EXPECT_EQ(python_version_label({in_venv, QStringLiteral("3.12.1"), QStringLiteral(".venv")}),
            QStringLiteral("3.12.1 ('.venv': venv)"));
}

TEST(DefaultInterpreter, ProbesTheInterpreterOnPathAndGivesUpWhenStopped) {
  if (find_default_interpreter().isEmpty()) GTEST_SKIP() << "no Python on this machine";
  common::StopEvent stop;
  const auto found = probe_default_interpreter(stop);
  // Must be an ASSERT: the lines below dereference the optional.
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(found->version.isEmpty());
  EXPECT_TRUE(QFileInfo(found->path).isAbsolute());

  // The same probe has just succeeded, so an empty result now comes from the stop, not from a
  // missing Python.
  stop.set();
  EXPECT_FALSE(probe_default_interpreter(stop).has_value()) << "a stopped probe reads nothing";
}

}  // namespace
}  // namespace zelo::ui::window
