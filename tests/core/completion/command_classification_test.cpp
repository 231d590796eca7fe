// Which terminal commands count as changing the project, and which only
// list or search it.
#include <gtest/gtest.h>

#include "core/completion/command_classification.h"

namespace zelo::completion {
namespace {

using config::HostPlatform;

TEST(CommandClassificationTest, MutatingCommandsOnBothPlatforms) {
  struct Case {
    const char* command;
    bool windows;
    bool linux;
  };
  const Case cases[] = {
      {"Set-Content -Path 'a.html' -Value 'x'", true, true},
      {"Get-Content a.html", false, false},
      {"echo hi > notes.txt", true, true},
      {"echo hi", false, false},
      {"ls | echo x >> log", true, true},  // echo after a pipe, then a redirection
      {"printf 'a' > out", true, true},
      {"type readme.md", true, true},  // "md" stands as a word after the dot
      {"cat readme.txt", false, false},
      {"cat a > b.json", true, true},  // a redirection into a file with an extension
      {"npm run build > /dev/null 2>&1", false, false},
      {"npm install", true, true},
      {"pip install -e .", true, true},
      {"npm run build", false, false},
      {"pnpm add react", true, true},
      {"yarn up", true, true},
      {"composer require x/y", true, true},
      {"git apply fix.diff", true, true},
      {"git status", false, false},
      {"MKDIR src", true, true},
      // bash verbs count only on Linux
      {"cp a.txt b.txt", false, true},
      {"mv a b", false, true},
      {"rm -f build/out", false, true},
      {"cd app && touch index.html", false, true},
      {"ls | tee list", false, true},
      {"sudo ln -s a b", false, true},
      {"sed -i 's/a/b/' x", false, true},
      {"sed -ni 's/a/b/p' x", false, true},
      {"sed 's/a/b/' x", false, false},
      {"npm run cp-assets", false, false},  // not at a command position
      {"grep -rn remove src", false, false},
      {"", false, false},
      {"   ", false, false},
  };
  for (const Case& c : cases) {
    const QString command = QString::fromUtf8(c.command);
    EXPECT_EQ(_command_likely_mutates_workspace(command, HostPlatform::windows), c.windows) << c.command;
    EXPECT_EQ(_command_likely_mutates_workspace(command, HostPlatform::linux), c.linux) << c.command;
  }
}

TEST(CommandClassificationTest, DiscoveryOnlyCommands) {
  struct Case {
    const char* command;
    bool discovery;
  };
  const Case cases[] = {
      {"Get-ChildItem -Recurse | Select-Object Name", true},
      {"find . -type f -name '*.js'", true},
      {"find . -name x", false},
      {"dir", true},
      {"dir /s", true},
      {"direnv allow", false},
      {"ls -la", true},
      {"ls > files.txt", true},  // also mutating: the tests do not exclude each other
      {"pwd", true},
      {"Get-Location", true},
      {"cat a.txt", false},
      {"", false},
      {"  \t ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_command_looks_like_discovery_only(QString::fromUtf8(c.command)), c.discovery) << c.command;
  }
  EXPECT_TRUE(_command_likely_mutates_workspace(QStringLiteral("ls > files.txt"), HostPlatform::windows));
}

}  // namespace
}  // namespace zelo::completion
